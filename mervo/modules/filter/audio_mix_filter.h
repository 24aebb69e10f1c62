#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mervo/modules/filter/filter.h"

namespace mervo {

// Mixes its input frames into one by averaging them sample by sample.
class AudioMixFilter : public AudioFilter {
 public:
  // Samples of one 10 ms frame of 48 kHz stereo.
  static constexpr int32_t kBlockSamples = 960;
  static constexpr int32_t kOutputBufferBytes = kBlockSamples * 2;

  AudioMixFilter();
  ~AudioMixFilter() override;

  int32_t Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) override;

 private:
  std::unique_ptr<int32_t[]> accumulator_;
  std::unique_ptr<int16_t[]> output_buffer_;
};

}  // namespace mervo
