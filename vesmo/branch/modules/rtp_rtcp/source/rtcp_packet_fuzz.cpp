// Received RTCP is outside input: a compound packet is walked sub-packet by
// sub-packet and every parser is tried on each; what a parser accepts must
// build to no more bytes than it came from, and build the same bytes again
// once parsed back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

namespace {

template <typename Packet>
void CheckRoundTrip(const vesmo::rtcp::CommonHeader& header) {
  Packet packet;
  if (!packet.Parse(header)) return;
  std::vector<uint8_t> built;
  packet.Build(&built);
  // A parsed packet never holds more than its sub-packet carried.
  if (built.size() > header.packet_size()) __builtin_trap();
  vesmo::rtcp::CommonHeader rebuilt_header;
  if (!rebuilt_header.Parse(built.data(), built.size()) || rebuilt_header.packet_size() != built.size()) {
    __builtin_trap();
  }
  Packet reparsed;
  if (!reparsed.Parse(rebuilt_header)) __builtin_trap();
  std::vector<uint8_t> rebuilt;
  reparsed.Build(&rebuilt);
  if (rebuilt != built) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesmo::rtcp;
  // An exact copy lets the sanitizer see any read beyond the packet.
  const std::vector<uint8_t> packet(data, data + size);
  const uint8_t* next = packet.data();
  const uint8_t* const end = packet.data() + packet.size();
  while (next < end) {
    CommonHeader header;
    if (!header.Parse(next, static_cast<size_t>(end - next))) break;
    const uint8_t* after = header.NextPacket();
    if (after <= next || after > end) __builtin_trap();
    // The parsers check type and format themselves.
    CheckRoundTrip<ReceiverReport>(header);
    CheckRoundTrip<SenderReport>(header);
    CheckRoundTrip<Sdes>(header);
    CheckRoundTrip<Bye>(header);
    CheckRoundTrip<Nack>(header);
    CheckRoundTrip<Pli>(header);
    CheckRoundTrip<Sli>(header);
    CheckRoundTrip<Fir>(header);
    CheckRoundTrip<Remb>(header);
    CheckRoundTrip<ExtendedReports>(header);
    next = after;
  }
  return 0;
}
