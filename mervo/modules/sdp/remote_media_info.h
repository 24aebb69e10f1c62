#pragma once

#include "mervo/modules/sdp/codec_info.h"
#include "mervo/modules/sdp/network_probe.h"
#include "mervo/modules/sdp/session_description.h"

#include <string>
#include <vector>

namespace mervo::sdp {

// What the transport and the engine read from an answer; texts as they
// stand in SDP, empty when the answer lacks them.
struct RemoteMediaInfo {
  std::string audioSsrc;
  std::string audioRtxSsrc;
  std::string videoSsrc;
  std::string videoRtxSsrc;
  std::string cname;
  std::string remoteAddress;
  std::string remotePort;
  std::string iceUfrag;
  std::string icePwd;
  std::string fingerprintValue;
  std::string fingerprintAlgorithm;
  CodecInfo audioCodec;
  CodecInfo videoCodec;
  RtxInfo audioRtx;
  RtxInfo videoRtx;
  HeaderExtensions audioHeaderExtensions;
  HeaderExtensions videoHeaderExtensions;
  // The feedback the answer lists for the video codec's payload type (or
  // for "*"), without it: "nack", "nack pli", "ccm fir" and so on.
  std::vector<std::string> videoRtcpFeedback;
  bool alpha = false;
};

// Reads the first media section only (and the session-level fingerprint when
// that section has none). Never fails; host-name candidates are resolved
// synchronously on the calling thread.
RemoteMediaInfo GetRemoteMediaInfo(const SessionDescription& description, bool preferIpv4);
RemoteMediaInfo GetRemoteMediaInfo(const SessionDescription& description, bool preferIpv4,
                                   const NetworkProbe& probe);

}  // namespace mervo::sdp
