// Scales I420 frames to a target size with libyuv's bilinear filter; frames
// already of that size pass through untouched.
#ifndef VESMO_BRANCH_MODULES_VIDEO_PROCESSING_SPATIAL_RESAMPLER_H_
#define VESMO_BRANCH_MODULES_VIDEO_PROCESSING_SPATIAL_RESAMPLER_H_

#include <cstdint>

#include "vesmo/branch/common_video/include/i420_buffer_pool.h"
#include "vesmo/branch/modules/video_processing/video_processing.h"
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {

class VPMSimpleSpatialResampler {
 public:
  VPMSimpleSpatialResampler();

  // VPM_PARAMETER_ERROR for a size below 1 (ignored in mode kNoRescaling).
  int32_t SetTargetFrameSize(int32_t width, int32_t height);
  void SetInputFrameResampleMode(VideoFrameResampling resampling_mode);
  void Reset();

  // The frame scaled to the target into out_frame, with the input's times,
  // rotation and attribute; VPM_OK without touching out_frame when no
  // scaling is needed.
  int32_t ResampleFrame(const VideoFrame& in_frame, VideoFrame* out_frame);
  bool ApplyResample(int32_t width, int32_t height) const;

  int32_t TargetWidth() const { return target_width_; }
  int32_t TargetHeight() const { return target_height_; }

 private:
  VideoFrameResampling resampling_mode_;
  int32_t target_width_;
  int32_t target_height_;
  I420BufferPool pool_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_PROCESSING_SPATIAL_RESAMPLER_H_
