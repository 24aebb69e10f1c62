/*
 * Declares the VideoProcessing implementation, which owns one decimator, one resampler and the
 * last scaled frame. Methods that reach the decimator or resampler hold the lock for the whole
 * call; the denoising and content analysis methods touch no state and take none.
 */
#ifndef VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_IMPL_H_
#define VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_IMPL_H_

#include <cstdint>

#include "vesmo/branch/modules/video_processing/spatial_resampler.h"
#include "vesmo/branch/modules/video_processing/video_decimator.h"
#include "vesmo/branch/modules/video_processing/video_processing.h"
#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class VideoProcessingImpl : public VideoProcessing {
 public:
  explicit VideoProcessingImpl(Clock* clock);
  ~VideoProcessingImpl() override = default;
  VideoProcessingImpl(const VideoProcessingImpl&) = delete;
  VideoProcessingImpl& operator=(const VideoProcessingImpl&) = delete;

  void EnableTemporalDecimation(bool enable) override;
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) override;
  void SetTargetFramerate(int frame_rate) override;
  uint32_t GetDecimatedFrameRate() override;
  uint32_t GetDecimatedWidth() const override;
  uint32_t GetDecimatedHeight() const override;
  void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) override;
  void EnableDenoising(bool enable) override;
  const VideoFrame* PreprocessFrame(const VideoFrame& frame) override;
  VideoContentMetrics* GetContentMetrics() const override;
  void EnableContentAnalysis(bool enable) override;

 private:
  // Mutable because the const size getters lock it too.
  mutable CriticalSection lock_;
  VPMVideoDecimator decimator_;
  VPMSimpleSpatialResampler resampler_;
  // PreprocessFrame hands out its address, and the next scaled frame overwrites it, so a caller
  // must finish with one result before asking for another.
  VideoFrame resampled_frame_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_IMPL_H_
