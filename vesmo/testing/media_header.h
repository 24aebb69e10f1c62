#pragma once

#include <cstdint>

#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {
namespace test {

// Packet `sequence_number` of a 90 kHz video source, one packet a frame at
// 30 frames a second, as receive statistics take it.
RTPHeader VideoMediaHeader(uint32_t ssrc, uint16_t sequence_number);

}  // namespace test
}  // namespace vesmo
