/*
 * Stores bytes in a circular array addressed by two offsets, one where the next write lands and
 * one where the next read starts. Write and Read copy in up to two pieces and then advance their
 * own offset modulo the capacity. The fill level is not stored but derived from the two offsets.
 */
#include "mervo/modules/media_consumer/sample_buffer.h"

#include <cstring>

namespace mervo {

SampleBuffer::SampleBuffer(uint32_t capacity)
    : capacity_(capacity), storage_(capacity > 0 ? new uint8_t[capacity] : nullptr) {}

SampleBuffer::~SampleBuffer() = default;

uint32_t SampleBuffer::BufferedBytes() const {
  if (capacity_ == 0) return 0;
  const uint64_t write = write_.load(std::memory_order_acquire);
  const uint64_t read = read_.load(std::memory_order_acquire);
  // Adding the capacity first keeps the difference from going negative once the write offset has
  // wrapped: capacity 10, write 4, read 7 gives 14 - 7 = 7.
  return static_cast<uint32_t>((write + capacity_ - read) % capacity_);
}

bool SampleBuffer::Write(const uint8_t* data, uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The 64-bit sum cannot wrap for a huge n. With capacity 0 even an empty write is refused.
  if (static_cast<uint64_t>(BufferedBytes()) + n >= capacity_) return false;
  if (n == 0) return true;
  const uint32_t at = write_.load(std::memory_order_relaxed);
  const uint32_t first = n < capacity_ - at ? n : capacity_ - at;
  std::memcpy(storage_.get() + at, data, first);
  std::memcpy(storage_.get(), data + first, n - first);
  write_.store(static_cast<uint32_t>((static_cast<uint64_t>(at) + n) % capacity_), std::memory_order_release);
  return true;
}

bool SampleBuffer::Read(uint8_t* out, uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (BufferedBytes() < n) return false;
  if (n == 0) return true;
  const uint32_t at = read_.load(std::memory_order_relaxed);
  const uint32_t first = n < capacity_ - at ? n : capacity_ - at;
  std::memcpy(out, storage_.get() + at, first);
  std::memcpy(out + first, storage_.get(), n - first);
  read_.store(static_cast<uint32_t>((static_cast<uint64_t>(at) + n) % capacity_), std::memory_order_release);
  return true;
}

void SampleBuffer::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  read_.store(0, std::memory_order_release);
  write_.store(0, std::memory_order_release);
}

}  // namespace mervo
