#pragma once

#include "mervo/modules/sdp/codec_info.h"
#include "mervo/modules/sdp/session_description.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mervo::sdp {

// (address, port) of a local transport address.
using CandidateAddress = std::pair<std::string, std::string>;

struct MediaParams {
  std::string ssrc;
  std::string cname;
  std::vector<CodecInfo> codecs;
  // Empty when there is no retransmission stream.
  std::string rtxSsrc;
  std::vector<RtxInfo> rtx;
  std::string iceUfrag;
  std::string icePwd;
  std::string fingerprintValue;
  std::string fingerprintAlgorithm;
  std::vector<CandidateAddress> candidates;
  HeaderExtensions headerExtensions;
};

struct OfferParams {
  bool audio = false;
  bool video = false;
  // "sendonly" to publish, "recvonly" to subscribe.
  std::string direction;
  MediaParams audioParams;
  MediaParams videoParams;
  // Simulcast restriction ids; empty for none.
  std::vector<std::string> rids;
  bool alpha = false;
};

// One BUNDLE transport over ICE and DTLS-SRTP with host candidates only;
// copies the record's texts without checking them.
std::unique_ptr<SessionDescription> CreateOfferDescription(const OfferParams& params);

}  // namespace mervo::sdp
