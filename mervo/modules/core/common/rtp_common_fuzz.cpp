#include "mervo/modules/core/common/rtp_common.h"

#include "mervo/common/foundation/log/log_core.h"

#include <cstddef>
#include <cstdint>

namespace {

// The warnings are still formatted, only not printed.
void discardLine(int, const char*, int) {}

uint32_t readBigEndian32(const uint8_t* at) {
  return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

}  // namespace

// A received datagram, as the receive paths look at it: classified, its
// sequence number read, the source an RTCP packet is about and whether it
// starts an H.264 key frame. None may read
// past the buffer, and a source found must lie inside the first packet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (mervo::logSetWriter(&discardLine), true);
  (void)quiet;
  const bool rtcp = mervo::isRtcpPacket(data, size);
  const bool rtp = mervo::isRtpPacket(data, size);
  if (rtcp && (size < 8 || data[1] < 192 || data[1] > 223)) __builtin_trap();
  if (rtp && (size < 12 || (data[0] & 0xC0) != 0x80)) __builtin_trap();
  const uint16_t sequence = mervo::getRtpSequenceNumber(data, size);
  if (size >= 4 && sequence != ((data[2] << 8) | data[3])) __builtin_trap();
  const uint32_t ssrc = mervo::parseRtcpLocalSourceSsrc(data, size);
  if (ssrc != 0) {
    if (!rtcp) __builtin_trap();
    const size_t packetLength = ((static_cast<size_t>(data[2]) << 8 | data[3]) + 1) * 4;
    bool inside = false;
    for (size_t offset : {size_t{4}, size_t{8}, size_t{12}, size_t{28}}) {
      if (offset + 4 <= packetLength && packetLength <= size && readBigEndian32(data + offset) == ssrc) inside = true;
    }
    if (!inside) __builtin_trap();
  }
  if (mervo::isH264KeyFrameRtp(data, size) && !rtp) __builtin_trap();
  return 0;
}
