// Frame pre-processing in front of the encoder: a frame-rate decimator that
// thins the input down to a target rate, and a spatial resampler that scales
// to the target size (bilinear). Frames of the target size pass unchanged.
// Content analysis and denoising are not built: the switches exist and
// change nothing.
#ifndef VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_H_
#define VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_H_

#include <cstdint>

#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {

class Clock;

// Results of the pre-processing operations.
constexpr int32_t VPM_OK = 0;
constexpr int32_t VPM_GENERAL_ERROR = -1;
constexpr int32_t VPM_MEMORY = -2;
constexpr int32_t VPM_PARAMETER_ERROR = -3;
constexpr int32_t VPM_SCALE_ERROR = -4;
constexpr int32_t VPM_UNINITIALIZED = -5;
constexpr int32_t VPM_UNIMPLEMENTED = -6;

enum VideoFrameResampling {
  kNoRescaling = 0,  // frames pass at their own size
  kFastRescaling = 1,
  kBiLinear = 2,
  kBox = 3,
};

// One user thread (the encoder thread).
class VideoProcessing {
 public:
  // On the real clock.
  static VideoProcessing* Create();
  // The decimator measures the input rate on this clock.
  static VideoProcessing* Create(Clock* clock);

  virtual ~VideoProcessing() = default;

  // On at creation.
  virtual void EnableTemporalDecimation(bool enable) = 0;
  // VPM_PARAMETER_ERROR when a value is 0.
  virtual int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) = 0;
  // -1 switches decimation off, any other value on with that target.
  virtual void SetTargetFramerate(int frame_rate) = 0;

  virtual uint32_t GetDecimatedFrameRate() = 0;
  virtual uint32_t GetDecimatedWidth() const = 0;
  virtual uint32_t GetDecimatedHeight() const = 0;

  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) = 0;
  virtual void EnableDenoising(bool enable) = 0;

  // The frame to encode: the input itself, or a scaled copy owned by this
  // object and valid until the next call; null when the frame is dropped
  // (decimated, empty, or not scalable).
  virtual const VideoFrame* PreprocessFrame(const VideoFrame& frame) = 0;

  // Always null: no content analysis.
  virtual VideoContentMetrics* GetContentMetrics() const = 0;
  virtual void EnableContentAnalysis(bool enable) = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_PROCESSING_H_
