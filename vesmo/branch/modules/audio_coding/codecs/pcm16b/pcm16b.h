#pragma once

// L16: 16-bit linear samples in network (big-endian) order.

#include <cstddef>
#include <cstdint>

namespace vesmo {

// Two octets per sample; the number of octets written.
size_t WebRtcPcm16b_Encode(const int16_t* speech, size_t len, uint8_t* encoded);
// One sample per two octets (an odd last octet is left); the number of
// samples written.
size_t WebRtcPcm16b_Decode(const uint8_t* encoded, size_t len, int16_t* speech);

}  // namespace vesmo
