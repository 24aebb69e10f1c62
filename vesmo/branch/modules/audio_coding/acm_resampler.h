#pragma once

// The coding module's resampler: one 10 ms block from one rate to another,
// mono or stereo, over the push resampler (filter state kept between
// blocks of the same conversion).

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"

namespace vesmo {

class ACMResampler {
 public:
  ACMResampler();
  ~ACMResampler();
  ACMResampler(const ACMResampler&) = delete;
  ACMResampler& operator=(const ACMResampler&) = delete;

  // Samples per channel written to out_audio, or -1. Equal rates copy.
  // in_audio and out_audio may be the same buffer.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz, size_t num_audio_channels,
                     size_t out_capacity_samples, int16_t* out_audio);

 private:
  PushResampler<int16_t> resampler_;
};

}  // namespace vesmo
