/*
 * Averages 16-bit PCM frames into a buffer the filter owns and points the output frame at it, so
 * the result lasts until the next Process call or the filter's destruction. The caller sets the
 * output length first, and the inputs do not change it. Both buffers are allocated on first use
 * and kept.
 */
#include "mervo/modules/filter/audio_mix_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mervo {

AudioMixFilter::AudioMixFilter() = default;
AudioMixFilter::~AudioMixFilter() = default;

int32_t AudioMixFilter::Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) {
  if (inputs == nullptr || inputs->empty()) return 1;
  // The output buffer holds one block: a longer output would be written past it.
  if (output->length_ > kOutputBufferBytes) return -1;
  if (!accumulator_) accumulator_.reset(new int32_t[kBlockSamples]);
  if (!output_buffer_) output_buffer_.reset(new int16_t[kBlockSamples]());
  output->data_ = reinterpret_cast<uint8_t*>(output_buffer_.get());
  if (output->length_ < 2) return 0;

  const int32_t samples = output->length_ / 2;
  const int32_t count = static_cast<int32_t>(inputs->size());
  for (int32_t begin = 0; begin < samples; begin += kBlockSamples) {
    const int32_t end = std::min(samples, begin + kBlockSamples);
    std::fill(accumulator_.get(), accumulator_.get() + (end - begin), 0);
    for (const AudioFrame* input : *inputs) {
      // An input that ends early adds nothing past its end, which counts as silence.
      const int32_t own = std::min(end, input->length_ / 2);
      for (int32_t i = begin; i < own; ++i) {
        int16_t sample;
        std::memcpy(&sample, input->data_ + i * 2, sizeof(sample));
        accumulator_[i - begin] += sample;
      }
    }
    for (int32_t i = begin; i < end; ++i) {
      // Divides by the number of inputs, ended ones included, and truncates toward zero: (1000 -
      // 1001) / 2 is 0.
      const int32_t mixed = accumulator_[i - begin] / count;
      output_buffer_[i] = static_cast<int16_t>(std::clamp<int32_t>(mixed, std::numeric_limits<int16_t>::min(),
                                                                   std::numeric_limits<int16_t>::max()));
    }
  }
  return 0;
}

}  // namespace mervo
