// An RTP header extension as a stream is configured with it: the URI of an
// SDP "extmap" line and the ID negotiated for it.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_EXTENSION_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_EXTENSION_H_

#include <string>
#include <string_view>
#include <utility>

namespace vesmo {

struct RtpExtension {
  RtpExtension() = default;
  RtpExtension(std::string uri, int id) : uri(std::move(uri)), id(id) {}

  // Whole, case-sensitive matches against the URIs each kind of stream accepts.
  static bool IsSupportedForAudio(std::string_view uri);
  static bool IsSupportedForVideo(std::string_view uri);

  static constexpr char kTOffset[] = "urn:ietf:params:rtp-hdrext:toffset";
  static constexpr char kAbsSendTime[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
  static constexpr char kVideoRotation[] = "urn:3gpp:video-orientation";
  static constexpr char kAudioLevel[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
  // Earlier audio frames inside the two-byte extension form; it has no
  // extension type and is never entered in an extension map.
  static constexpr char kAudioRetraRed[] = "urn:ietf:params:rtp-hdrext:audio-retransmission-red";
  static constexpr char kTransportSequenceNumber[] =
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
  static constexpr char kRtpStreamId[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
  static constexpr char kRepairedRtpStreamId[] = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
  static constexpr char kAlphaChannelId[] = "urn:quorvel-mervo:params:rtp-hdrext:sdes:support-alpha-channel-id";

  std::string uri;
  int id = 0;  // 1 to 14 in the one-byte form
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_EXTENSION_H_
