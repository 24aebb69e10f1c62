/*
 * Keeps a byte queue in one heap block: the held bytes start at read_, number used_, and stop at
 * offset end_, where the next write goes. Reads only advance read_; the space they free at the
 * front is won back when a later write compacts.
 */
#include "vesmo/aie/dynamic_buffer.h"

#include <cstdlib>
#include <cstring>

#include "vesmo/aie/aie_log.h"

namespace aie {

DynamicBuffer::~DynamicBuffer() { buffer_destroy(); }

int DynamicBuffer::buffer_create_dynamic(uint32_t blocksize, uint32_t start_len, uint32_t max_len) {
  buffer_destroy();
  if (start_len > 0) {
    storage_ = static_cast<uint8_t*>(std::calloc(start_len, 1));
    if (storage_ == nullptr) {
      AIE_LOG_MODULE(log_module_, 4, "buffer_create_dynamic, malloc error");
      return -1;
    }
  }
  max_len_ = max_len;
  capacity_ = start_len;
  blocksize_ = blocksize;
  read_ = storage_;
  AIE_LOG_MODULE(log_module_, 2, "buffer_create_dynamic success, blocksize:%d, start_len:%d,max_len:%d",
                 static_cast<int>(blocksize), static_cast<int>(start_len), static_cast<int>(max_len));
  return 0;
}

uint32_t DynamicBuffer::buffer_write(const void* data, uint32_t length) {
  if (length == 0) return used_;
  if (capacity_ - end_ < length) {
    // The two ranges may overlap, hence memmove.
    if (used_ > 0 && read_ != storage_) std::memmove(storage_, read_, used_);
    read_ = storage_;
    end_ = used_;
  }
  uint64_t free_space = capacity_ - used_;
  // The sum is taken in 64 bits so that it cannot wrap before it meets the limit.
  if (free_space < length && (max_len_ == 0 || static_cast<uint64_t>(used_) + length <= max_len_)) {
    const uint64_t grown = static_cast<uint64_t>(capacity_) + (length > blocksize_ ? length : blocksize_);
    // On failure realloc leaves the old block alone, so the held bytes survive. With no storage
    // yet it allocates.
    uint8_t* storage = grown > UINT32_MAX ? nullptr : static_cast<uint8_t*>(std::realloc(storage_, grown));
    if (storage == nullptr) {
      AIE_LOG_MODULE(log_module_, 4, "buffer_write realloc error");
      return 0;
    }
    storage_ = storage;
    // Growth follows compaction, so the held bytes already start at offset 0.
    read_ = storage_;
    capacity_ = static_cast<uint32_t>(grown);
    free_space = capacity_ - used_;
  }
  if (free_space >= length) {
    std::memcpy(storage_ + end_, data, length);
    used_ += length;
    end_ += length;
    return used_;
  }
  AIE_LOG_MODULE(log_module_, 2, "buffer_write freespace:%d < datalen:%d , used_:%d", static_cast<int>(free_space),
                 static_cast<int>(length), static_cast<int>(used_));
  return 0;
}

uint32_t DynamicBuffer::buffer_read(void* destination, uint32_t length) {
  if (used_ == 0 || length == 0) return 0;
  const uint32_t count = length < used_ ? length : used_;
  std::memcpy(destination, read_, count);
  read_ += count;
  used_ -= count;
  return count;
}

void DynamicBuffer::buffer_reset() {
  used_ = 0;
  end_ = 0;
  read_ = storage_;
}

// blocksize_ and max_len_ are kept, so a later write allocates again under the same settings.
void DynamicBuffer::buffer_destroy() {
  std::free(storage_);
  storage_ = nullptr;
  read_ = nullptr;
  used_ = 0;
  end_ = 0;
  capacity_ = 0;
}

}  // namespace aie
