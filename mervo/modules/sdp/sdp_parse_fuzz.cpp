/*
 * Feeds arbitrary bytes to the SDP parser as an answer and traps when a rule breaks: a failure
 * must carry the parse error code, accepted text must serialise unchanged, and a non-empty secret
 * value must start with the mask. The lookups and number readers run on whatever was parsed, also
 * after a failure, with their results dropped.
 */
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/sdp/session_description.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Discards log lines; a malformed input makes the parser write one.
void quiet(int, const char*, int) {}

// No sockets and no resolver: fuzzing must stay off the network.
const mervo::sdp::NetworkProbe& offlineProbe() {
  // Reports both IP families as up and resolves any name to one fixed IPv4 address and no IPv6
  // one, so the probe adds nothing that varies between runs.
  static const mervo::sdp::NetworkProbe probe{
      [] { return true; }, [] { return true; },
      [](const std::string&, std::vector<std::string>* ipv4, std::vector<std::string>*) {
        ipv4->push_back("192.0.2.1");
      }};
  return probe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mervo::logSetWriter(&quiet);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mervo::sdp::SessionDescription description(mervo::sdp::SessionDescription::kTypeAnswer);
  const mervo::Status status = description.Deserialize(text);
  if (!status.ok() && status.code() != mervo::sdp::kSdpParseError) __builtin_trap();
  if (status.ok()) {
    // Accepted text must serialise back to the same bytes.
    std::string out;
    description.Serialize(&out);
    if (out != text) __builtin_trap();
  }
  for (bool preferIpv4 : {true, false}) {
    const auto info = mervo::sdp::GetRemoteMediaInfo(description, preferIpv4, offlineProbe());
    (void)mervo::sdp::ParsePort(info.remotePort);
    (void)mervo::sdp::ParseSsrc(info.audioSsrc);
    (void)mervo::sdp::ParsePayloadType(info.videoCodec.payloadType);
  }
  (void)description.SelectCandidate(offlineProbe());
  // Every secret value in the masked copy is the mask itself.
  const std::string masked = mervo::sdp::MaskSdpSecrets(text);
  for (std::string_view name : {"ice-pwd:", "fingerprint:"}) {
    for (size_t at = masked.find(name); at != std::string::npos; at = masked.find(name, at + 1)) {
      const size_t start = at + name.size();
      // The last line may have no ending: find_first_of then gives npos, which min turns into the
      // text size.
      const size_t end = std::min(masked.find_first_of("\r\n", start), masked.size());
      const std::string_view value = std::string_view(masked).substr(start, end - start);
      // The masker leaves an empty value empty, so that is no failure.
      if (!value.empty() && value.substr(0, mervo::sdp::kMaskedValue.size()) != mervo::sdp::kMaskedValue)
        __builtin_trap();
    }
  }
  return 0;
}
