#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mervo::sdp {

// All decimal texts, as they stand in SDP.
struct CodecInfo {
  std::string payloadType;
  std::string name;
  std::string channels;
  std::string clockRate;
  std::string formatParameters;

  bool operator==(const CodecInfo&) const = default;
};

struct RtxInfo {
  std::string payloadType;
  std::string channels;
  std::string clockRate;
  std::string associatedPayloadType;

  bool operator==(const RtxInfo&) const = default;
};

// (id, URI) of an RTP header extension.
using HeaderExtension = std::pair<std::string, std::string>;
using HeaderExtensions = std::vector<HeaderExtension>;

}  // namespace mervo::sdp
