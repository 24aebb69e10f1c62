/*
 * Keeps the unread bytes contiguous in one heap block: read_ points at the first, size_ counts
 * them and end_ is the offset behind the last, so read_ + size_ and base_ + end_ are the same
 * place. Reads only advance read_; a write that does not fit behind end_ first moves the unread
 * bytes to the front and then, if needed, grows the block. The public methods lock mutex_, while
 * FreeLocked leaves that to its caller.
 */
#include "brisko/record/record_pcm_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace brisko {

RecordPCMBuffer::~RecordPCMBuffer() { FreeLocked(); }

int32_t RecordPCMBuffer::Init(uint32_t grow_step, uint32_t initial_size, uint32_t max_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initial_size > 0) {
    auto* block = static_cast<uint8_t*>(std::calloc(initial_size, 1));
    // The new block is allocated before the old one is freed, so a failure leaves the buffer as it
    // was.
    if (block == nullptr) return -1;
    FreeLocked();
    base_ = block;
    capacity_ = initial_size;
  }
  max_size_ = max_size;
  grow_step_ = grow_step;
  read_ = base_;
  size_ = 0;
  end_ = 0;
  return 0;
}

uint32_t RecordPCMBuffer::Write(const uint8_t* bytes, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count == 0) return size_;
  // Compares by subtraction because size_ + count could wrap; past this line the sum fits 32 bits.
  if (bytes == nullptr || count > std::numeric_limits<uint32_t>::max() - size_) return 0;
  // Only when the end is reached: the unread bytes move to the front.
  if (capacity_ - end_ < count) {
    if (size_ > 0) std::memmove(base_, read_, size_);
    read_ = base_;
    end_ = size_;
  }
  if (capacity_ - end_ < count) {
    if (max_size_ > 0 && size_ + count > max_size_) return 0;
    // Grows by the larger of step and write, in 64 bits so the sum cannot wrap: 32768 held, step
    // 32768 and a write of 50000 give 82768.
    const uint64_t wanted = static_cast<uint64_t>(capacity_) + std::max(grow_step_, count);
    if (wanted > std::numeric_limits<uint32_t>::max()) return 0;
    auto* grown = static_cast<uint8_t*>(std::realloc(base_, static_cast<size_t>(wanted)));
    if (grown == nullptr) return 0;
    base_ = grown;
    // realloc may have moved the block, and the unread bytes already lie at its front after the
    // move above.
    read_ = base_;
    capacity_ = static_cast<uint32_t>(wanted);
  }
  std::memcpy(read_ + size_, bytes, count);
  size_ += count;
  end_ += count;
  return size_;
}

uint32_t RecordPCMBuffer::Read(uint8_t* destination, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (size_ == 0 || destination == nullptr) return 0;
  const uint32_t moved = std::min(count, size_);
  std::memcpy(destination, read_, moved);
  read_ += moved;
  size_ -= moved;
  return moved;
}

uint32_t RecordPCMBuffer::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

uint32_t RecordPCMBuffer::Capacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

uint32_t RecordPCMBuffer::FreeSpace() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (max_size_ == 0) return kUnlimitedFreeSpace;
  return max_size_ > size_ ? max_size_ - size_ : 0;
}

const uint8_t* RecordPCMBuffer::Data() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_;
}

void RecordPCMBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_ = 0;
  end_ = 0;
  read_ = base_;
}

void RecordPCMBuffer::Free() {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeLocked();
}

void RecordPCMBuffer::FreeLocked() {
  std::free(base_);
  base_ = nullptr;
  read_ = nullptr;
  size_ = 0;
  end_ = 0;
  capacity_ = 0;
}

}  // namespace brisko
