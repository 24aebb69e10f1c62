// Received video payloads are outside input: every byte a parse hands on
// must lie inside the payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the format; a copy of the rest of exactly its size
  // lets the sanitizer see any read beyond it.
  const vesmo::VideoCodecType type = (data[0] & 1) ? vesmo::kVideoCodecGeneric : vesmo::kVideoCodecH264;
  const std::vector<uint8_t> payload(data + 1, data + size);
  auto depacketizer = vesmo::RtpDepacketizer::Create(type);
  vesmo::RtpDepacketizer::ParsedPayload parsed;
  if (!depacketizer->Parse(&parsed, payload.data(), payload.size())) return 0;
  if (parsed.payload_length > 0 &&
      (parsed.payload < payload.data() || parsed.payload + parsed.payload_length > payload.data() + payload.size())) {
    __builtin_trap();
  }
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < parsed.payload_length; ++i) sink = sink ^ parsed.payload[i];
  (void)sink;
  return 0;
}
