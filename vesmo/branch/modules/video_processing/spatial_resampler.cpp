/*
 * Keeps a target size and a mode, and scales I420 frames to that size into buffers drawn from a
 * pool. ApplyResample tells whether a frame of a given size needs work. ResampleFrame repeats that
 * test and returns VPM_OK without writing out_frame when it does not, so a caller asks
 * ApplyResample first to know which frame to use.
 */
#include "vesmo/branch/modules/video_processing/spatial_resampler.h"

#include <libyuv/scale.h>

namespace vesmo {

VPMSimpleSpatialResampler::VPMSimpleSpatialResampler()
    : resampling_mode_(kFastRescaling), target_width_(0), target_height_(0) {}

int32_t VPMSimpleSpatialResampler::SetTargetFrameSize(int32_t width, int32_t height) {
  // The size is not stored in this mode, so a later switch to a scaling mode works with the
  // earlier target.
  if (resampling_mode_ == kNoRescaling) return VPM_OK;
  if (width < 1 || height < 1) return VPM_PARAMETER_ERROR;
  target_width_ = width;
  target_height_ = height;
  return VPM_OK;
}

void VPMSimpleSpatialResampler::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  resampling_mode_ = resampling_mode;
}

void VPMSimpleSpatialResampler::Reset() {
  resampling_mode_ = kFastRescaling;
  target_width_ = 0;
  target_height_ = 0;
}

bool VPMSimpleSpatialResampler::ApplyResample(int32_t width, int32_t height) const {
  return !((width == target_width_ && height == target_height_) || resampling_mode_ == kNoRescaling);
}

int32_t VPMSimpleSpatialResampler::ResampleFrame(const VideoFrame& in_frame, VideoFrame* out_frame) {
  if (resampling_mode_ == kNoRescaling) return VPM_OK;
  if (in_frame.width() == target_width_ && in_frame.height() == target_height_) return VPM_OK;

  const std::shared_ptr<VideoFrameBuffer>& source = in_frame.video_frame_buffer();
  // Until a size is accepted the target is 0 x 0, so scaling ends here.
  if (!source || source->native_handle() != nullptr || target_width_ < 1 || target_height_ < 1) {
    return VPM_SCALE_ERROR;
  }
  std::shared_ptr<I420Buffer> scaled = pool_.CreateBuffer(target_width_, target_height_);
  if (!scaled) return VPM_SCALE_ERROR;
  // The filter is the same for kFastRescaling, kBiLinear and kBox.
  if (libyuv::I420Scale(source->DataY(), source->StrideY(), source->DataU(), source->StrideU(), source->DataV(),
                        source->StrideV(), source->width(), source->height(), scaled->MutableDataY(),
                        scaled->StrideY(), scaled->MutableDataU(), scaled->StrideU(), scaled->MutableDataV(),
                        scaled->StrideV(), target_width_, target_height_, libyuv::kFilterBilinear) != 0) {
    return VPM_SCALE_ERROR;
  }
  // The scaled picture is still the same capture.
  *out_frame = in_frame;
  // Must follow the copy, which would otherwise put the source's buffer back.
  out_frame->set_video_frame_buffer(std::move(scaled));
  return VPM_OK;
}

}  // namespace vesmo
