#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mervo/modules/filter/filter.h"

namespace mervo {

// SetParam record of ExtVideoBeautyFilter.
struct ExtVideoBeautyParam {
  int32_t pixel_format = 0;
  int32_t buffer_type = 0;
};

// Hands the picture, as 4 bytes per pixel, to the application's processing
// function and turns its result back into I420.
class ExtVideoBeautyFilter : public VideoFilter {
 public:
  // input, output: the two 4-byte-per-pixel pictures.
  using ProcessFunction = std::function<void(VideoFrame* input, VideoFrame* output)>;

  static constexpr int32_t kProcessPixelFormat = 3;
  static constexpr int32_t kProcessBufferType = 1;
  static constexpr int32_t kOutputFrameRate = 20;

  explicit ExtVideoBeautyFilter(ProcessFunction function);
  ~ExtVideoBeautyFilter() override;

  // A pointer to ExtVideoBeautyParam; null is ignored.
  void SetParam(void* param) override;
  int32_t Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) override;

 private:
  // Pictures of the standard I420 layout (chroma planes of (W+1)/2 x (H+1)/2).
  static int64_t I420Size(int32_t width, int32_t height);

  std::unique_ptr<uint8_t[]> copy_buffer_;
  int32_t copy_length_ = 0;
  int64_t copy_capacity_ = 0;
  std::unique_ptr<uint8_t[]> input_picture_;
  int32_t input_picture_size_ = 0;
  std::unique_ptr<uint8_t[]> output_picture_;
  int32_t output_picture_size_ = 0;
  ProcessFunction function_;
  VideoFrame input_record_;
  VideoFrame output_record_;
  // Stored by SDK loop threads, read by the next Process.
  std::atomic<int32_t> pixel_format_{0};
  std::atomic<int32_t> buffer_type_{0};
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
};

}  // namespace mervo
