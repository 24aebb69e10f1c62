/*
 * Expands mu-law and A-law payloads into interleaved 16-bit samples, cutting the payload to whole
 * frames before the shared G.711 routines see it. PacketDuration counts samples per channel, while
 * DecodeInternal returns the total over the channels. For a 7-octet stereo payload these are 3 and
 * 6, and the last octet is dropped.
 */
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"

#include "vesmo/branch/modules/audio_coding/codecs/g711/g711.h"

namespace vesmo {

namespace {

// Octets of whole frames: a trailing part frame is not decoded, so the
// output never exceeds the duration the caller sized its buffer by.
size_t WholeFrames(size_t encoded_len, size_t channels) {
  // Integer division does the rounding: 7 / 2 * 2 = 6. Zero channels would divide by zero, so that
  // case yields no octets.
  return channels == 0 ? 0 : encoded_len / channels * channels;
}

}  // namespace

int AudioDecoderPcmU::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  return num_channels_ == 0 ? 0 : static_cast<int>(encoded_len / num_channels_);
}

int AudioDecoderPcmU::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                     int16_t* decoded, SpeechType* speech_type) {
  (void)sample_rate_hz;
  int16_t temp_type = 1;
  const size_t samples = WebRtcG711_DecodeU(encoded, WholeFrames(encoded_len, num_channels_), decoded, &temp_type);
  // The caller may pass null when it does not need the speech type.
  if (speech_type != nullptr) *speech_type = ConvertSpeechType(temp_type);
  return static_cast<int>(samples);
}

int AudioDecoderPcmA::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  return num_channels_ == 0 ? 0 : static_cast<int>(encoded_len / num_channels_);
}

int AudioDecoderPcmA::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                     int16_t* decoded, SpeechType* speech_type) {
  (void)sample_rate_hz;
  int16_t temp_type = 1;
  // Differs from the mu-law decoder in the expansion routine alone; a change to the framing or the
  // result belongs in both.
  const size_t samples = WebRtcG711_DecodeA(encoded, WholeFrames(encoded_len, num_channels_), decoded, &temp_type);
  if (speech_type != nullptr) *speech_type = ConvertSpeechType(temp_type);
  return static_cast<int>(samples);
}

}  // namespace vesmo
