/*
 * Converts between 16-bit samples and G.711 octets by calculation, one sample at a time and
 * without state. An octet holds a sign bit, a 3-bit segment and a 4-bit step within the segment;
 * steps grow with the segment, so quiet samples keep finer resolution. The buffer routines loop
 * over the single-sample functions and rely on the caller for room for len elements.
 */
#include "vesmo/branch/modules/audio_coding/codecs/g711/g711.h"

namespace vesmo {

namespace {

constexpr int kSignBit = 0x80;
constexpr int kQuantMask = 0x0f;
constexpr int kSegShift = 4;
constexpr int kSegMask = 0x70;
// mu-law: 14-bit magnitudes with the bias of 33 (0x84 on the 16-bit scale).
constexpr int kMuLawBias = 0x84;
constexpr int kMuLawClip = 8159;
constexpr int kMuLawSegmentEnd[8] = {0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff, 0x1fff};
// A-law: 13-bit magnitudes, even bits inverted on the wire.
constexpr int kALawSegmentEnd[8] = {0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff};

// Index of the first segment whose end is not below value, or 8 when value lies beyond the last.
int Segment(int value, const int (&ends)[8]) {
  for (int i = 0; i < 8; ++i) {
    if (value <= ends[i]) return i;
  }
  return 8;
}

}  // namespace

// For 1000: 1000 >> 2 = 250, plus 33 is 283, in segment 3; the step is (283 >> 4) & 15 = 1, so
// 0x31 is inverted to 0xce. MuLawToLinear turns that into 988.
uint8_t LinearToMuLaw(int16_t sample) {
  int value = sample >> 2;
  int mask = 0xff;
  if (value < 0) {
    value = -value;
    mask = 0x7f;
  }
  if (value > kMuLawClip) value = kMuLawClip;
  value += kMuLawBias >> 2;
  const int segment = Segment(value, kMuLawSegmentEnd);
  // Reached at full scale: the clipped 8159 plus 33 is 8192, one past the last segment end.
  if (segment >= 8) return static_cast<uint8_t>(0x7f ^ mask);
  const int octet = (segment << 4) | ((value >> (segment + 1)) & kQuantMask);
  return static_cast<uint8_t>(octet ^ mask);
}

// The bias added before the shift comes off afterwards, so 0xff and 0x7f both decode to 0.
int16_t MuLawToLinear(uint8_t octet) {
  const int inverted = ~octet & 0xff;
  int magnitude = ((inverted & kQuantMask) << 3) + kMuLawBias;
  magnitude <<= (inverted & kSegMask) >> kSegShift;
  return static_cast<int16_t>((inverted & kSignBit) ? kMuLawBias - magnitude : magnitude - kMuLawBias);
}

uint8_t LinearToALaw(int16_t sample) {
  int value = sample >> 3;
  int mask;
  if (value >= 0) {
    mask = 0xd5;
  } else {
    mask = 0x55;
    // The extra -1 maps -4096 to 4095, which still fits the last segment.
    value = -value - 1;
  }
  const int segment = Segment(value, kALawSegmentEnd);
  if (segment >= 8) return static_cast<uint8_t>(0x7f ^ mask);
  int octet = segment << kSegShift;
  // Segments 0 and 1 share one step size, hence the same shift. For 1000: 1000 >> 3 = 125, segment
  // 2, step 15, so 0x2f becomes 0xfa on the wire and decodes to 1008.
  octet |= segment < 2 ? (value >> 1) & kQuantMask : (value >> segment) & kQuantMask;
  return static_cast<uint8_t>(octet ^ mask);
}

int16_t ALawToLinear(uint8_t octet) {
  const int value = octet ^ 0x55;
  int magnitude = (value & kQuantMask) << 4;
  const int segment = (value & kSegMask) >> kSegShift;
  if (segment == 0) {
    magnitude += 8;
  } else {
    // Adds the leading bit that segments above 0 imply (0x100) and half a step (8), which puts the
    // result mid-step. Segment 0 has just the half step, so A-law never decodes to 0; its smallest
    // values are 8 and -8.
    magnitude += 0x108;
    magnitude <<= segment - 1;
  }
  return static_cast<int16_t>((value & kSignBit) ? magnitude : -magnitude);
}

size_t WebRtcG711_EncodeU(const int16_t* speech, size_t len, uint8_t* encoded) {
  for (size_t i = 0; i < len; ++i) encoded[i] = LinearToMuLaw(speech[i]);
  return len;
}

size_t WebRtcG711_EncodeA(const int16_t* speech, size_t len, uint8_t* encoded) {
  for (size_t i = 0; i < len; ++i) encoded[i] = LinearToALaw(speech[i]);
  return len;
}

size_t WebRtcG711_DecodeU(const uint8_t* encoded, size_t len, int16_t* decoded, int16_t* speech_type) {
  for (size_t i = 0; i < len; ++i) decoded[i] = MuLawToLinear(encoded[i]);
  if (speech_type != nullptr) *speech_type = 1;
  return len;
}

size_t WebRtcG711_DecodeA(const uint8_t* encoded, size_t len, int16_t* decoded, int16_t* speech_type) {
  for (size_t i = 0; i < len; ++i) decoded[i] = ALawToLinear(encoded[i]);
  if (speech_type != nullptr) *speech_type = 1;
  return len;
}

}  // namespace vesmo
