#include "vesmo/branch/common_video/include/i420_buffer_pool.h"

#include <atomic>

namespace vesmo {

I420BufferPool::I420BufferPool(bool zero_initialize, size_t max_buffers)
    : zero_initialize_(zero_initialize), max_buffers_(max_buffers) {}

std::shared_ptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height) {
  if (!buffers_.empty() && (buffers_.front()->width() != width || buffers_.front()->height() != height)) {
    buffers_.clear();
  }
  for (const auto& buffer : buffers_) {
    // Held by the pool alone: nobody else can reach it to take a copy.
    if (buffer.use_count() == 1) {
      // The count is read relaxed; order the last holder's reads of the
      // pixels (on a renderer's thread) before our writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      return buffer;
    }
  }
  if (buffers_.size() >= max_buffers_) {
    return nullptr;
  }
  auto buffer = I420Buffer::Create(width, height);
  if (!buffer) {
    return nullptr;
  }
  if (zero_initialize_) {
    buffer->InitializeData();
  }
  buffers_.push_back(buffer);
  return buffer;
}

void I420BufferPool::Release() { buffers_.clear(); }

}  // namespace vesmo
