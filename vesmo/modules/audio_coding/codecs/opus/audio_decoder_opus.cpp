/*
 * Wraps the WebRtcOpus functions behind the AudioDecoder interface. One library state, created in
 * the constructor and freed in the destructor, is shared by decoding, redundant decoding and
 * concealment, so the order of those calls matters: concealment depends on the frame decoded
 * before it. The library counts samples per channel; the decode and concealment methods return
 * totals over the channels, while the duration methods pass the per-channel count through.
 */
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include "vesmo/branch/modules/audio_coding/codecs/opus/opus_interface.h"
#include "vesmo/branch/rtc_base/checks.h"

namespace vesmo {

AudioDecoderOpus::AudioDecoderOpus(size_t num_channels, int sample_rate_hz)
    : channels_(num_channels), sample_rate_hz_(sample_rate_hz) {
  if (RTC_CHECK(0 == WebRtcOpus_DecoderCreate(&dec_state_, channels_, sample_rate_hz_))) {
    WebRtcOpus_DecoderInit(dec_state_);
  } else {
    dec_state_ = nullptr;
  }
}

AudioDecoderOpus::~AudioDecoderOpus() {
  if (dec_state_) WebRtcOpus_DecoderFree(dec_state_);
}

int AudioDecoderOpus::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                     int16_t* decoded, SpeechType* speech_type) {
  RTC_CHECK_OR_RETURN(dec_state_ != nullptr, -1);
  RTC_CHECK_OR_RETURN(sample_rate_hz == sample_rate_hz_, -1);
  int16_t temp_type = 1;  // speech unless the library says otherwise
  int ret = WebRtcOpus_Decode(dec_state_, encoded, encoded_len, decoded, &temp_type);
  // Only a positive count is scaled, so -1 stays -1 for the caller. A 20 ms stereo frame at 48000
  // Hz comes back as 960 and leaves as 1920.
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderOpus::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                              int16_t* decoded, SpeechType* speech_type) {
  if (!PacketHasFec(encoded, encoded_len)) {
    // No redundant copy: the payload stands for itself.
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
  RTC_CHECK_OR_RETURN(sample_rate_hz == sample_rate_hz_, -1);
  int16_t temp_type = 1;
  int ret = WebRtcOpus_DecodeFec(dec_state_, encoded, encoded_len, decoded, &temp_type);
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

size_t AudioDecoderOpus::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (!dec_state_ || num_frames == 0) return 0;
  // Capped before the narrowing to int: a request for 5000 frames becomes 1000. No buffer size is
  // passed, so the caller must provide room for every frame requested, in all channels.
  const int frames = num_frames > 1000 ? 1000 : static_cast<int>(num_frames);
  const int ret = WebRtcOpus_DecodePlc(dec_state_, decoded, frames);
  return ret > 0 ? static_cast<size_t>(ret) * channels_ : 0;
}

void AudioDecoderOpus::Reset() { WebRtcOpus_DecoderInit(dec_state_); }

int AudioDecoderOpus::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  return WebRtcOpus_DurationEst(dec_state_, encoded, encoded_len);
}

int AudioDecoderOpus::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
  return WebRtcOpus_FecDurationEst(encoded, encoded_len, sample_rate_hz_);
}

bool AudioDecoderOpus::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  // Anything other than 1 counts as no redundancy, which sends DecodeRedundantInternal to the
  // plain decode.
  return WebRtcOpus_PacketHasFec(encoded, encoded_len, sample_rate_hz_) == 1;
}

}  // namespace vesmo
