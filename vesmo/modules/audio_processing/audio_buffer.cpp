/*
 * Converts interleaved 16-bit frames to one float array per channel and back. DeinterleaveFrom
 * averages the input channels when fewer are processed, resamples, then fills data_ channel by
 * channel; processing stages edit it in place through channel_ptrs_; InterleaveTo rounds,
 * interleaves and resamples to the output length. In both directions the resampler works on
 * interleaved 16-bit samples. The two directions share scratch_out_, so they must not run at the
 * same time on one buffer.
 */
#include "vesmo/modules/audio_processing/audio_buffer.h"

#include <algorithm>
#include <cmath>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/checks.h"

namespace vesmo {
namespace {

// Clamps first, so a stage that overshoots saturates instead of wrapping: 40000 becomes 32767, not
// a negative sample. In the default rounding mode lrintf takes ties to even, so 2.5 gives 2 and
// 3.5 gives 4.
int16_t FloatS16ToS16(float v) {
  v = std::min(32767.f, std::max(-32768.f, v));
  return static_cast<int16_t>(std::lrintf(v));
}

}  // namespace

AudioBuffer::AudioBuffer(size_t input_num_frames, size_t num_input_channels, size_t process_num_frames,
                         size_t num_process_channels, size_t output_num_frames)
    : input_num_frames_(input_num_frames),
      num_input_channels_(num_input_channels),
      proc_num_frames_(process_num_frames),
      num_proc_channels_(num_process_channels),
      output_num_frames_(output_num_frames),
      num_channels_(num_process_channels),
      data_(process_num_frames * num_process_channels, 0.f),
      channel_ptrs_(num_process_channels, nullptr) {
  RTC_CHECK(num_input_channels > 0u);
  RTC_CHECK(num_process_channels > 0u);
  RTC_CHECK(num_process_channels <= num_input_channels);
  // Channels lie one after another: with 480 frames, channel 1 starts at data_[480]. These
  // pointers stay valid because data_ is not resized after construction.
  for (size_t ch = 0; ch < num_proc_channels_; ++ch) channel_ptrs_[ch] = &data_[ch * proc_num_frames_];
}

AudioBuffer::~AudioBuffer() = default;

// Changes how many channels InterleaveTo writes; the samples stay in place. The next
// DeinterleaveFrom restores the full processing count.
void AudioBuffer::set_num_channels(size_t num_channels) {
  RTC_CHECK(num_channels <= num_proc_channels_);
  num_channels_ = num_channels;
}

float* const* AudioBuffer::split_channels_f(Band band) {
  RTC_CHECK(band == kBand0To8kHz);
  return channel_ptrs_.data();
}

const float* const* AudioBuffer::split_channels_const_f(Band band) const {
  RTC_CHECK(band == kBand0To8kHz);
  return channel_ptrs_.data();
}

void AudioBuffer::DeinterleaveFrom(const AudioFrame* frame) {
  RTC_CHECK(frame->num_channels_ == num_input_channels_);
  RTC_CHECK(frame->samples_per_channel_ == input_num_frames_);
  num_channels_ = num_proc_channels_;
  const int16_t* src = frame->data();
  const size_t channels = num_proc_channels_;

  // Mix down first, so the resampler runs over as few channels as needed.
  const int16_t* mixed = src;
  if (num_input_channels_ != channels) {
    scratch_in_.resize(input_num_frames_ * channels);
    for (size_t i = 0; i < input_num_frames_; ++i) {
      int32_t sum = 0;
      for (size_t ch = 0; ch < num_input_channels_; ++ch) sum += src[i * num_input_channels_ + ch];
      // The divisor is cast because dividing by a size_t would turn a negative sum into a huge
      // unsigned value. The division truncates toward zero: -3 and -4 sum to -7 and give -3.
      scratch_in_[i] = static_cast<int16_t>(sum / static_cast<int32_t>(num_input_channels_));
    }
    mixed = scratch_in_.data();
  }

  const int16_t* at_proc_rate = mixed;
  if (input_num_frames_ != proc_num_frames_) {
    scratch_out_.resize(proc_num_frames_ * channels);
    // Frame counts cover 10 ms, so times 100 gives Hz: 160 becomes 16000. The sample counts passed
    // to Resample and checked below are totals over all channels.
    input_resampler_.InitializeIfNeeded(static_cast<int>(input_num_frames_ * 100),
                                        static_cast<int>(proc_num_frames_ * 100), channels);
    const int written = input_resampler_.Resample(mixed, input_num_frames_ * channels, scratch_out_.data(),
                                                  scratch_out_.size());
    RTC_CHECK(written == static_cast<int>(proc_num_frames_ * channels));
    at_proc_rate = scratch_out_.data();
  }

  for (size_t ch = 0; ch < channels; ++ch) {
    float* dst = channel_ptrs_[ch];
    for (size_t i = 0; i < proc_num_frames_; ++i) dst[i] = at_proc_rate[i * channels + ch];
  }
}

void AudioBuffer::InterleaveTo(AudioFrame* frame, bool data_changed) {
  // Returns before the format checks, and spares an unchanged frame the rounding and resampling.
  if (!data_changed) return;
  RTC_CHECK(frame->num_channels_ == num_channels_);
  RTC_CHECK(frame->samples_per_channel_ == output_num_frames_);
  const size_t channels = num_channels_;
  int16_t* dst = frame->mutable_data();

  // At equal lengths the samples go straight into the frame; otherwise scratch_out_ holds them as
  // the resampler's input.
  int16_t* interleaved = dst;
  if (output_num_frames_ != proc_num_frames_) {
    scratch_out_.resize(proc_num_frames_ * channels);
    interleaved = scratch_out_.data();
  }
  for (size_t ch = 0; ch < channels; ++ch) {
    const float* src = channel_ptrs_[ch];
    for (size_t i = 0; i < proc_num_frames_; ++i) interleaved[i * channels + ch] = FloatS16ToS16(src[i]);
  }
  if (output_num_frames_ != proc_num_frames_) {
    output_resampler_.InitializeIfNeeded(static_cast<int>(proc_num_frames_ * 100),
                                         static_cast<int>(output_num_frames_ * 100), channels);
    const int written = output_resampler_.Resample(interleaved, proc_num_frames_ * channels, dst,
                                                   output_num_frames_ * channels);
    RTC_CHECK(written == static_cast<int>(output_num_frames_ * channels));
  }
}

}  // namespace vesmo
