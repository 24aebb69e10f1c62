/*
 * Decodes 16-bit PCM packets using only a rate and channel count fixed at construction; nothing
 * carries over between packets, so Reset has nothing to clear.
 */
#pragma once

// The L16 decoder: big-endian samples, channels interleaved.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"

namespace vesmo {

class AudioDecoderPcm16B final : public AudioDecoder {
 public:
  AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels)
      : sample_rate_hz_(sample_rate_hz), num_channels_(num_channels) {}

  void Reset() override {}
  // Whole frames (two octets per channel) only.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }
  int SampleRateHz() const { return sample_rate_hz_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  const int sample_rate_hz_;
  // Zero is accepted: PacketDuration then returns 0 and DecodeInternal passes on no bytes, so
  // neither divides by it.
  const size_t num_channels_;
};

}  // namespace vesmo
