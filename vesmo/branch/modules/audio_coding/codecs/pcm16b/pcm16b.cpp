/*
 * Converts between host 16-bit samples and big-endian octet pairs with shifts, so the result does
 * not depend on the host's byte order.
 */
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/pcm16b.h"

namespace vesmo {

size_t WebRtcPcm16b_Encode(const int16_t* speech, size_t len, uint8_t* encoded) {
  for (size_t i = 0; i < len; ++i) {
    const uint16_t sample = static_cast<uint16_t>(speech[i]);
    encoded[2 * i] = static_cast<uint8_t>(sample >> 8);
    encoded[2 * i + 1] = static_cast<uint8_t>(sample & 0xff);
  }
  return 2 * len;
}

size_t WebRtcPcm16b_Decode(const uint8_t* encoded, size_t len, int16_t* speech) {
  // Integer division leaves out an odd last octet: 5 octets give 2 samples.
  const size_t samples = len / 2;
  for (size_t i = 0; i < samples; ++i) {
    speech[i] = static_cast<int16_t>(static_cast<uint16_t>(encoded[2 * i] << 8 | encoded[2 * i + 1]));
  }
  return samples;
}

}  // namespace vesmo
