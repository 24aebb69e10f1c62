#pragma once

// The two AMR variants as they travel in RTP: one 20 ms frame per packet in
// the storage format (a header octet with the frame type in bits 6 to 3,
// then the speech bits), no CMR octet.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesmo {

enum class AmrVariant {
  kNarrowBand,  // AMR-NB, 8000 Hz
  kWideBand,    // AMR-WB, 16000 Hz
};

constexpr int AmrSampleRateHz(AmrVariant variant) { return variant == AmrVariant::kWideBand ? 16000 : 8000; }
// Samples of one 20 ms frame, mono.
constexpr size_t AmrSamplesPerFrame(AmrVariant variant) { return variant == AmrVariant::kWideBand ? 320 : 160; }

// The frame type of a storage-format frame's header octet.
constexpr int AmrFrameType(uint8_t header) { return (header >> 3) & 0x0F; }

// Octets of a storage-format frame by frame type, header included; 0 marks
// the wide-band types that are refused. For the speech modes this is also
// the size the encoders write.
constexpr std::array<size_t, 16> kAmrNbFrameOctets = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<size_t, 16> kAmrWbFrameOctets = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 6, 0, 0, 0, 1, 1};

constexpr const std::array<size_t, 16>& AmrFrameOctets(AmrVariant variant) {
  return variant == AmrVariant::kWideBand ? kAmrWbFrameOctets : kAmrNbFrameOctets;
}

}  // namespace vesmo
