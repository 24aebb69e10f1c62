/*
 * Converts one 10 ms block of interleaved samples between rates. Equal rates bypass the filter and
 * copy the block; other rates set up the push resampler if needed and run it, through a stack copy
 * when input and output are the same buffer. Lengths inside count samples over all channels, while
 * the result is per channel.
 */
#include "vesmo/branch/modules/audio_coding/acm_resampler.h"

#include <cstring>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

ACMResampler::ACMResampler() = default;
ACMResampler::~ACMResampler() = default;

int ACMResampler::Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                                 size_t num_audio_channels, size_t out_capacity_samples, int16_t* out_audio) {
  if (in_freq_hz <= 0 || out_freq_hz <= 0 || num_audio_channels == 0) return -1;
  // 10 ms is a hundredth of the rate: 48000 Hz stereo gives 480 x 2 = 960 samples.
  const size_t in_length = static_cast<size_t>(in_freq_hz / 100) * num_audio_channels;
  if (in_freq_hz == out_freq_hz) {
    if (out_capacity_samples < in_length) return -1;
    // memmove allows the two ranges to overlap.
    if (in_audio != out_audio) std::memmove(out_audio, in_audio, in_length * sizeof(int16_t));
    return static_cast<int>(in_length / num_audio_channels);
  }

  if (resampler_.InitializeIfNeeded(in_freq_hz, out_freq_hz, num_audio_channels) != 0) {
    RTC_LOG(LS_ERROR) << "Resample10Msec" << ": " << "InitializeIfNeeded(" << in_freq_hz << ", " << out_freq_hz
                      << ", " << num_audio_channels << ") failed.";
    return -1;
  }

  // The filter cannot work in place.
  int16_t in_copy[AudioFrame::kMaxDataSizeSamples];
  const int16_t* source = in_audio;
  if (in_audio == out_audio) {
    // Checked before the copy, which would otherwise run past the stack array.
    if (in_length > AudioFrame::kMaxDataSizeSamples) return -1;
    std::memcpy(in_copy, in_audio, in_length * sizeof(int16_t));
    source = in_copy;
  }
  const int out_length = resampler_.Resample(source, in_length, out_audio, out_capacity_samples);
  // Tested before the division below: -1 / 2 is 0 in int arithmetic, so a stereo failure would
  // look like an empty result.
  if (out_length == -1) {
    RTC_LOG(LS_ERROR) << "Resample10Msec" << ": " << "Resample(" << in_audio << ", " << in_length << ", "
                      << out_audio << ", " << out_capacity_samples << ") failed.";
    return -1;
  }
  return out_length / static_cast<int>(num_audio_channels);
}

}  // namespace vesmo
