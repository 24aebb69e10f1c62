/*
 * Copies the first input frame into a buffer the filter owns and, when SetParam has chosen the
 * matching format and buffer type, lets the application's function rework it. Data goes from that
 * I420 copy into the input picture, through the function into the output picture, and back over
 * the same copy, so the input frame's own bytes stay as they were. The output frame points at the
 * copy, which the next Process overwrites.
 */
#include "mervo/modules/filter/ext_video_beauty_filter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

ExtVideoBeautyFilter::ExtVideoBeautyFilter(ProcessFunction function) : function_(std::move(function)) {}
ExtVideoBeautyFilter::~ExtVideoBeautyFilter() = default;

void ExtVideoBeautyFilter::SetParam(void* param) {
  // Both values are copied, so the caller's record is not needed after the call.
  if (param == nullptr) return;
  const auto* values = static_cast<const ExtVideoBeautyParam*>(param);
  pixel_format_.store(values->pixel_format);
  buffer_type_.store(values->buffer_type);
}

int64_t ExtVideoBeautyFilter::I420Size(int32_t width, int32_t height) {
  // Worked in 64 bits, with a negative side counted as 0. 33 x 17 gives 561 + 2 * 17 * 9 = 867.
  const int64_t w = std::max(width, 0);
  const int64_t h = std::max(height, 0);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

int32_t ExtVideoBeautyFilter::Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) {
  if (inputs == nullptr || inputs->empty()) {
    MERVO_LOG_INFO("processFrames, videoFrameIn is empty");
    return 1;
  }
  const VideoFrame* input = inputs->front();
  const int32_t width = input->width_;
  const int32_t height = input->height_;
  copy_length_ = std::max(input->length_, 0);
  // The copy is also the picture converted back, so it holds at least one
  // whole I420 picture; a length that grows without a size change regrows it.
  const int64_t needed = std::max<int64_t>(copy_length_, I420Size(width, height));
  if (width != last_width_ || height != last_height_ || needed > copy_capacity_) {
    copy_buffer_.reset(new uint8_t[needed]());
    copy_capacity_ = needed;
  }
  if (copy_length_ > 0 && input->data_ != nullptr) std::memcpy(copy_buffer_.get(), input->data_, copy_length_);
  // Padding behind the planes is copied but not counted here.
  const int32_t length = static_cast<int32_t>(I420Size(width, height));

  if (pixel_format_.load() == kProcessPixelFormat && buffer_type_.load() == kProcessBufferType) {
    const int32_t pictureSize = width * height * 4;
    if (width != last_width_ || height != last_height_) {
      input_picture_.reset(new uint8_t[pictureSize]());
      input_picture_size_ = pictureSize;
      output_picture_.reset(new uint8_t[pictureSize]());
      output_picture_size_ = pictureSize;
      // The last size is the one both pictures were allocated for, so it is updated only together
      // with them.
      last_width_ = width;
      last_height_ = height;
    }
    const int32_t chromaStride = (width + 1) / 2;
    uint8_t* y = copy_buffer_.get();
    uint8_t* u = y + static_cast<int64_t>(width) * height;
    uint8_t* v = u + static_cast<int64_t>(chromaStride) * ((height + 1) / 2);
    libyuv::I420ToARGB(y, width, u, chromaStride, v, chromaStride, input_picture_.get(), width * 4, width, height);

    // Filled in again at each call, because the function gets pointers to these records and may
    // have changed them, data_ included.
    for (VideoFrame* record : {&input_record_, &output_record_}) {
      record->format_ = pixel_format_.load();
      record->buffer_type_ = buffer_type_.load();
      record->length_ = pictureSize;
      record->width_ = width;
      record->height_ = height;
    }
    input_record_.data_ = input_picture_.get();
    output_record_.data_ = output_picture_.get();
    // The output picture is zeroed only when it is allocated; a function that writes just part of
    // it leaves the rest as the previous call did.
    if (function_) function_(&input_record_, &output_record_);
    // What the function hands back must be a picture of this size; anything
    // else would be read past its end, so the copy of the input passes.
    if (output_record_.data_ != nullptr && output_record_.width_ == width && output_record_.height_ == height) {
      libyuv::ARGBToI420(output_record_.data_, output_record_.width_ * 4, y, width, u, chromaStride, v, chromaStride,
                         width, height);
    }
  }

  output->format_ = kVideoFormatI420;
  output->buffer_type_ = kBufferTypeBytes;
  output->data_ = copy_buffer_.get();
  output->texture_id_ = -1;
  output->length_ = length;
  output->width_ = width;
  output->height_ = height;
  output->timestamp_ = 0;
  output->rotation_ = 0;
  output->frame_rate_ = kOutputFrameRate;
  output->user_frame_rate_ = kOutputFrameRate;
  // Carried over from the input, while timestamp, rotation and extra are set to 0.
  output->opaque_ = input->opaque_;
  output->extra_ = 0;
  return 0;
}

}  // namespace mervo
