/*
 * Converts 10 ms blocks of interleaved audio with a speexdsp resampler, or copies them when both
 * rates are equal. InitializeIfNeeded has to succeed once before Resample, which derives the exact
 * block lengths from the stored rates and channel count. A null state_ after set-up stands for the
 * copying case. The filter history lives in the speexdsp state, so it lasts until a set-up with
 * other values replaces that state.
 */
#include "vesmo/branch/common_audio/resampler/push_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

// A 10 ms block holds rate / 100 frames, so 11025 Hz, with 110.25 frames, has no whole block.
bool ValidRate(int rate_hz) { return rate_hz > 0 && rate_hz % 100 == 0; }

}  // namespace

template <typename T>
struct PushResampler<T>::State {
  SpeexResamplerState* speex = nullptr;
  ~State() {
    if (speex != nullptr) speex_resampler_destroy(speex);
  }
};

template <typename T>
PushResampler<T>::PushResampler() : PushResampler(kDefaultQuality) {}

// Clamped here because speex_resampler_init fails for a quality outside its range.
template <typename T>
PushResampler<T>::PushResampler(int quality)
    : quality_(std::clamp(quality, SPEEX_RESAMPLER_QUALITY_MIN, SPEEX_RESAMPLER_QUALITY_MAX)) {}

template <typename T>
PushResampler<T>::~PushResampler() {
  delete state_;
}

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels) {
  if (!ValidRate(src_sample_rate_hz) || !ValidRate(dst_sample_rate_hz) || num_channels < 1 || num_channels > 2) {
    return -1;
  }
  if (src_sample_rate_hz == src_sample_rate_hz_ && dst_sample_rate_hz == dst_sample_rate_hz_ &&
      num_channels == num_channels_) {
    return 0;
  }
  State* state = nullptr;
  if (src_sample_rate_hz != dst_sample_rate_hz) {
    int error = RESAMPLER_ERR_SUCCESS;
    SpeexResamplerState* speex =
        speex_resampler_init(static_cast<spx_uint32_t>(num_channels), static_cast<spx_uint32_t>(src_sample_rate_hz),
                             static_cast<spx_uint32_t>(dst_sample_rate_hz), quality_, &error);
    if (speex == nullptr || error != RESAMPLER_ERR_SUCCESS) {
      RTC_LOG(LS_ERROR) << "InitializeIfNeeded" << ": " << "speex_resampler_init failed: "
                        << speex_resampler_strerror(error);
      if (speex != nullptr) speex_resampler_destroy(speex);
      return -1;
    }
    // The filter's delay is kept (no zeros skipped), so every block is
    // whole from the first one on.
    state = new State;
    state->speex = speex;
  }
  // The old state is deleted only once the new one exists, so the failure returns above leave the
  // earlier conversion working. A change of the channel count alone also gets here and starts with
  // an empty filter.
  delete state_;
  state_ = state;
  src_sample_rate_hz_ = src_sample_rate_hz;
  dst_sample_rate_hz_ = dst_sample_rate_hz;
  num_channels_ = num_channels;
  return 0;
}

template <typename T>
int PushResampler<T>::Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
  // num_channels_ stays 0 until a set-up has succeeded.
  if (num_channels_ == 0 || src == nullptr || dst == nullptr) return -1;
  const size_t src_frames = static_cast<size_t>(src_sample_rate_hz_ / 100);
  const size_t dst_frames = static_cast<size_t>(dst_sample_rate_hz_ / 100);
  // Lengths count samples over all channels: 48000 to 16000 Hz in stereo needs exactly 960 in and
  // room for at least 320 out.
  if (src_length != src_frames * num_channels_ || dst_capacity < dst_frames * num_channels_) return -1;
  if (state_ == nullptr) {
    // Same rate: nothing to filter.
    if (src != dst) std::memmove(dst, src, src_length * sizeof(T));
    return static_cast<int>(src_length);
  }
  // These counts are per channel. The call overwrites them with the frames it consumed and
  // produced, which the check below compares with a whole block.
  spx_uint32_t in_frames = static_cast<spx_uint32_t>(src_frames);
  spx_uint32_t out_frames = static_cast<spx_uint32_t>(dst_frames);
  const int error = speex_resampler_process_interleaved_int(state_->speex, src, &in_frames, dst, &out_frames);
  // Both rates are multiples of 100 Hz, so a whole block maps onto a whole
  // block and the filter's phase comes back to where it started.
  if (error != RESAMPLER_ERR_SUCCESS || in_frames != src_frames || out_frames != dst_frames) return -1;
  return static_cast<int>(dst_frames * num_channels_);
}

// The member definitions are visible only in this file, so another sample type would need its own
// instantiation here.
template class PushResampler<int16_t>;

}  // namespace vesmo
