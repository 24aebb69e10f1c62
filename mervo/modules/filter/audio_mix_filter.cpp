#include "mervo/modules/filter/audio_mix_filter.h"

namespace mervo {

AudioMixFilter::AudioMixFilter() = default;
AudioMixFilter::~AudioMixFilter() = default;

int32_t AudioMixFilter::Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) {
  (void)inputs;
  (void)output;
  return 1;
}

}  // namespace mervo
