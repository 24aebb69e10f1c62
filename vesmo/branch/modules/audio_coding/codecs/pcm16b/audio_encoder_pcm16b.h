#pragma once

// The L16 encoder: 8, 16, 32 or 48 kHz, big-endian samples, channels
// interleaved.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "vesmo/branch/modules/include/common_types.h"

namespace vesmo {

class AudioEncoderPcm16B final : public AudioEncoderPcm {
 public:
  struct Config : AudioEncoderPcm::Config {
    // Also one of the four rates.
    bool IsOk() const;

    int sample_rate_hz = 8000;
  };

  explicit AudioEncoderPcm16B(const Config& config);
  // The record's clock rate is the sample rate.
  explicit AudioEncoderPcm16B(const CodecInst& codec_inst);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 2; }
};

}  // namespace vesmo
