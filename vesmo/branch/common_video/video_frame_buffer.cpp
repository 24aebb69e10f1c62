/*
 * Lays out a picture as one aligned block and finds the planes in it by offset. The short Create
 * derives tight strides and hands over to the full one, which checks the sizes before it
 * allocates. Copy builds on the short form, so its result has no row padding whatever the strides
 * of its source. The chroma pointers are computed from strides and height on each call, not
 * stored.
 */
#include "vesmo/branch/common_video/include/video_frame_buffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vesmo {

namespace {

// Rows start on cache lines for the SIMD converters when strides allow it.
constexpr size_t kBufferAlignment = 64;

void CopyPlane(const uint8_t* source, int source_stride, uint8_t* destination, int destination_stride, int width,
               int rows) {
  for (int row = 0; row < rows; ++row) {
    // Only width bytes of each row are copied, so padding stays behind and the two strides may
    // differ. The offset is widened to size_t before it is multiplied.
    std::memcpy(destination + static_cast<size_t>(row) * destination_stride,
                source + static_cast<size_t>(row) * source_stride, static_cast<size_t>(width));
  }
}

}  // namespace

// Memory from aligned_alloc must go back through free; the default deleter of unique_ptr would use
// delete.
void I420Buffer::AlignedFree::operator()(uint8_t* data) const { std::free(data); }

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v, size_t allocated,
                       uint8_t* data)
    : width_(width),
      height_(height),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v),
      allocated_(allocated),
      data_(data) {}

I420Buffer::~I420Buffer() = default;

std::shared_ptr<I420Buffer> I420Buffer::Create(int width, int height) {
  return Create(width, height, width, ChromaWidth(width), ChromaWidth(width));
}

std::shared_ptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y, int stride_u, int stride_v) {
  if (width <= 0 || height <= 0) return nullptr;
  // Strides are at least 1 past this point, so the unsigned conversions below cannot turn a
  // negative value into a huge one.
  if (stride_y < width || stride_u < ChromaWidth(width) || stride_v < ChromaWidth(width)) return nullptr;
  // Offsets into the block are ints in every plane consumer; keep them so.
  const unsigned long long chroma_rows = static_cast<unsigned long long>(ChromaHeight(height));
  const unsigned long long total = static_cast<unsigned long long>(stride_y) * static_cast<unsigned long long>(height) +
                                   (static_cast<unsigned long long>(stride_u) + stride_v) * chroma_rows;
  if (total > INT_MAX) return nullptr;
  const size_t allocated = static_cast<size_t>(total);
  // Rounded up because aligned_alloc wants a multiple of the alignment. For 641 x 361 the planes
  // take 231401 + 2 x 58101 = 347603 bytes, and 347648 are requested; AllocatedSize still reports
  // 347603.
  const size_t rounded = (allocated + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  auto* data = static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded));
  if (!data) return nullptr;
  return std::shared_ptr<I420Buffer>(new I420Buffer(width, height, stride_y, stride_u, stride_v, allocated, data));
}

std::shared_ptr<I420Buffer> I420Buffer::Copy(const VideoFrameBuffer& source) {
  // A native handle has null planes and stops here, before any size is used.
  if (!source.DataY() || !source.DataU() || !source.DataV()) return nullptr;
  std::shared_ptr<I420Buffer> copy = Create(source.width(), source.height());
  if (!copy) return nullptr;
  const int chroma_width = ChromaWidth(source.width());
  const int chroma_height = ChromaHeight(source.height());
  CopyPlane(source.DataY(), source.StrideY(), copy->MutableDataY(), copy->StrideY(), source.width(),
            source.height());
  CopyPlane(source.DataU(), source.StrideU(), copy->MutableDataU(), copy->StrideU(), chroma_width, chroma_height);
  CopyPlane(source.DataV(), source.StrideV(), copy->MutableDataV(), copy->StrideV(), chroma_width, chroma_height);
  return copy;
}

const uint8_t* I420Buffer::DataU() const { return data_.get() + static_cast<size_t>(stride_y_) * height_; }

// Built on DataU, so V moves with both the luma and the U stride.
const uint8_t* I420Buffer::DataV() const {
  return DataU() + static_cast<size_t>(stride_u_) * ChromaHeight(height_);
}

void I420Buffer::InitializeData() { std::memset(data_.get(), 0, allocated_); }

}  // namespace vesmo
