#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_decoder_pcm16b.h"

#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/pcm16b.h"

namespace vesmo {

int AudioDecoderPcm16B::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  return num_channels_ == 0 ? 0 : static_cast<int>(encoded_len / (2 * num_channels_));
}

int AudioDecoderPcm16B::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                       int16_t* decoded, SpeechType* speech_type) {
  (void)sample_rate_hz;
  // A trailing part frame is not decoded, so the output never exceeds the
  // duration the caller sized its buffer by.
  const size_t frame_bytes = 2 * num_channels_;
  const size_t whole = frame_bytes == 0 ? 0 : encoded_len / frame_bytes * frame_bytes;
  const size_t samples = WebRtcPcm16b_Decode(encoded, whole, decoded);
  if (speech_type != nullptr) *speech_type = ConvertSpeechType(1);
  return static_cast<int>(samples);
}

}  // namespace vesmo
