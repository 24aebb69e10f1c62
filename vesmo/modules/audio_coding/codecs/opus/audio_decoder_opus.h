#pragma once

// The Opus decoder at the clock rate of its payload registration (48000,
// 16000 or 8000 Hz), mono or stereo. Decodes at most 120 ms per payload,
// conceals with the length of the last decoded frame and decodes the
// redundant copy of a lost packet from the packet after it.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"

namespace vesmo {

struct OpusDecInst;

class AudioDecoderOpus final : public AudioDecoder {
 public:
  // A rate or channel count the library refuses leaves a decoder that
  // decodes nothing (logged).
  AudioDecoderOpus(size_t num_channels, int sample_rate_hz);
  ~AudioDecoderOpus() override;
  AudioDecoderOpus(const AudioDecoderOpus&) = delete;
  AudioDecoderOpus& operator=(const AudioDecoderOpus&) = delete;

  bool HasDecodePlc() const override { return true; }
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return channels_; }
  int SampleRateHz() const { return sample_rate_hz_; }
  // Samples per channel one call may write: 120 ms at the rate.
  size_t MaxFrameSizePerChannel() const { return static_cast<size_t>(sample_rate_hz_ / 1000 * 120); }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;
  int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                              SpeechType* speech_type) override;

 private:
  OpusDecInst* dec_state_ = nullptr;
  const size_t channels_;
  const int sample_rate_hz_;
};

}  // namespace vesmo
