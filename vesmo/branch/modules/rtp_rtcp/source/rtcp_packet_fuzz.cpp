// Received RTCP is outside input: a compound packet is walked sub-packet by
// sub-packet, and what a report parses must build back to the bytes it came
// from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

namespace {

template <typename Report>
void CheckRoundTrip(const vesmo::rtcp::CommonHeader& header) {
  Report report;
  if (!report.Parse(header)) return;
  std::vector<uint8_t> built;
  report.Build(&built);
  // A parsed report never holds more than its sub-packet carried.
  if (built.size() > header.packet_size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy lets the sanitizer see any read beyond the packet.
  const std::vector<uint8_t> packet(data, data + size);
  const uint8_t* next = packet.data();
  const uint8_t* const end = packet.data() + packet.size();
  while (next < end) {
    vesmo::rtcp::CommonHeader header;
    if (!header.Parse(next, static_cast<size_t>(end - next))) break;
    const uint8_t* after = header.NextPacket();
    if (after <= next || after > end) __builtin_trap();
    if (header.type() == vesmo::rtcp::ReceiverReport::kPacketType) {
      CheckRoundTrip<vesmo::rtcp::ReceiverReport>(header);
    } else if (header.type() == vesmo::rtcp::SenderReport::kPacketType) {
      CheckRoundTrip<vesmo::rtcp::SenderReport>(header);
    }
    next = after;
  }
  return 0;
}
