#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"

namespace vesmo {

class AudioFrame;

enum Band { kBand0To8kHz = 0 };

// One 10 ms frame inside the audio processing module: each channel as floats
// on the 16-bit integer scale at the processing rate. The module never
// splits bands, so band 0 is the whole channel. Stream formats are converted
// in and out with the push resampler; more input than processing channels
// are mixed down on the way in.
class AudioBuffer {
 public:
  // Frame counts are 10 ms worth at each rate (rate / 100).
  AudioBuffer(size_t input_num_frames, size_t num_input_channels, size_t process_num_frames,
              size_t num_process_channels, size_t output_num_frames);
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  size_t num_channels() const { return num_channels_; }
  // At most the processing channel count given at construction.
  void set_num_channels(size_t num_channels);
  size_t num_frames() const { return proc_num_frames_; }
  size_t num_frames_per_band() const { return proc_num_frames_; }
  size_t num_bands() const { return 1; }

  // channels_f()[channel][sample].
  float* const* channels_f() { return channel_ptrs_.data(); }
  const float* const* channels_const_f() const { return channel_ptrs_.data(); }
  // split_bands_f(channel)[band][sample]; band 0 only.
  float* const* split_bands_f(size_t channel) { return &channel_ptrs_[channel]; }
  const float* const* split_bands_const_f(size_t channel) const { return &channel_ptrs_[channel]; }
  // split_channels_f(band)[channel][sample]; band 0 only.
  float* const* split_channels_f(Band band);
  const float* const* split_channels_const_f(Band band) const;

  // Takes the frame's samples; its channel count must be the input count
  // and its length the input frame count.
  void DeinterleaveFrom(const AudioFrame* frame);
  // Writes the processed samples back at the output frame count (rounded
  // and saturated to 16 bits). Without data_changed the frame is left as is.
  void InterleaveTo(AudioFrame* frame, bool data_changed);

 private:
  const size_t input_num_frames_;
  const size_t num_input_channels_;
  const size_t proc_num_frames_;
  const size_t num_proc_channels_;
  const size_t output_num_frames_;
  size_t num_channels_;
  std::vector<float> data_;
  std::vector<float*> channel_ptrs_;
  std::vector<int16_t> scratch_in_;
  std::vector<int16_t> scratch_out_;
  PushResampler<int16_t> input_resampler_;
  PushResampler<int16_t> output_resampler_;
};

}  // namespace vesmo
