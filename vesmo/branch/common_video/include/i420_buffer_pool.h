// Reuses I420 buffers of one size: a buffer comes back to the pool once its
// last user drops it.
#ifndef VESMO_BRANCH_COMMON_VIDEO_INCLUDE_I420_BUFFER_POOL_H_
#define VESMO_BRANCH_COMMON_VIDEO_INCLUDE_I420_BUFFER_POOL_H_

#include <memory>
#include <vector>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"

namespace vesmo {

// Not thread-safe: one thread creates buffers; others may hold and drop them.
class I420BufferPool {
 public:
  // New buffers are zeroed when asked; a reused one keeps its old pixels.
  explicit I420BufferPool(bool zero_initialize = false, size_t max_buffers = 64);

  // A free buffer of that size, or a new one; null for an invalid size or a
  // pool whose buffers are all in use at its limit. A new size empties the
  // pool of the old one.
  std::shared_ptr<I420Buffer> CreateBuffer(int width, int height);
  // Forgets every buffer; those still held stay valid.
  void Release();

 private:
  const bool zero_initialize_;
  const size_t max_buffers_;
  std::vector<std::shared_ptr<I420Buffer>> buffers_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_COMMON_VIDEO_INCLUDE_I420_BUFFER_POOL_H_
