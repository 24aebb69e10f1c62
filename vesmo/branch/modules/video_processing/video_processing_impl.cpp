/*
 * Puts a decimator and a resampler behind one lock. PreprocessFrame counts the arrival, lets the
 * decimator drop it, and scales just the frames that remain, so a dropped frame costs no scaling.
 * The setters pass their values on to whichever of the two parts uses them.
 */
#include "vesmo/branch/modules/video_processing/video_processing_impl.h"

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

VideoProcessing* VideoProcessing::Create() { return new VideoProcessingImpl(Clock::GetRealTimeClock()); }

// The caller owns the result; the decimator keeps the clock pointer, so the clock must outlive it.
VideoProcessing* VideoProcessing::Create(Clock* clock) { return new VideoProcessingImpl(clock); }

VideoProcessingImpl::VideoProcessingImpl(Clock* clock) : decimator_(clock) {}

void VideoProcessingImpl::EnableTemporalDecimation(bool enable) {
  CritScope cs(&lock_);
  decimator_.EnableTemporalDecimation(enable);
}

int32_t VideoProcessingImpl::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) {
  CritScope cs(&lock_);
  if (width == 0 || height == 0 || frame_rate == 0) return VPM_PARAMETER_ERROR;
  // A width above 2147483647 turns negative in the cast and is refused, unless the mode is
  // kNoRescaling. The rate is set last, so a refused size leaves it unchanged.
  const int32_t ret = resampler_.SetTargetFrameSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (ret < 0) return ret;
  decimator_.SetTargetFramerate(static_cast<int>(frame_rate));
  return VPM_OK;
}

void VideoProcessingImpl::SetTargetFramerate(int frame_rate) {
  CritScope cs(&lock_);
  if (frame_rate == -1) {
    decimator_.EnableTemporalDecimation(false);
  } else {
    // Overrides an earlier EnableTemporalDecimation(false).
    decimator_.EnableTemporalDecimation(true);
    decimator_.SetTargetFramerate(frame_rate);
  }
}

uint32_t VideoProcessingImpl::GetDecimatedFrameRate() {
  CritScope cs(&lock_);
  return decimator_.GetDecimatedFrameRate();
}

uint32_t VideoProcessingImpl::GetDecimatedWidth() const {
  CritScope cs(&lock_);
  return static_cast<uint32_t>(resampler_.TargetWidth());
}

uint32_t VideoProcessingImpl::GetDecimatedHeight() const {
  CritScope cs(&lock_);
  return static_cast<uint32_t>(resampler_.TargetHeight());
}

void VideoProcessingImpl::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  CritScope cs(&lock_);
  resampler_.SetInputFrameResampleMode(resampling_mode);
}

void VideoProcessingImpl::EnableDenoising(bool /*enable*/) {}

const VideoFrame* VideoProcessingImpl::PreprocessFrame(const VideoFrame& frame) {
  CritScope cs(&lock_);
  // Returns before the arrival is stamped, so empty frames do not raise the measured rate.
  if (frame.width() <= 0 || frame.height() <= 0 || !frame.video_frame_buffer()) return nullptr;

  decimator_.UpdateIncomingframe_rate();
  if (decimator_.DropFrame()) return nullptr;

  // This is the caller's own frame, valid only as long as the caller keeps it.
  if (!resampler_.ApplyResample(frame.width(), frame.height())) return &frame;
  if (resampler_.ResampleFrame(frame, &resampled_frame_) != VPM_OK) return nullptr;
  return &resampled_frame_;
}

VideoContentMetrics* VideoProcessingImpl::GetContentMetrics() const { return nullptr; }

void VideoProcessingImpl::EnableContentAnalysis(bool /*enable*/) {}

}  // namespace vesmo
