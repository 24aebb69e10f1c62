#pragma once

// G.711 companding (ITU-T G.711): 16-bit linear samples to and from mu-law
// and A-law octets, with the standard segment tables.

#include <cstddef>
#include <cstdint>

namespace vesmo {

uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t octet);
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t octet);

// One octet per sample; the number of octets written.
size_t WebRtcG711_EncodeU(const int16_t* speech, size_t len, uint8_t* encoded);
size_t WebRtcG711_EncodeA(const int16_t* speech, size_t len, uint8_t* encoded);
// One sample per octet; the number of samples written. *speech_type is 1
// (speech).
size_t WebRtcG711_DecodeU(const uint8_t* encoded, size_t len, int16_t* decoded, int16_t* speech_type);
size_t WebRtcG711_DecodeA(const uint8_t* encoded, size_t len, int16_t* decoded, int16_t* speech_type);

}  // namespace vesmo
