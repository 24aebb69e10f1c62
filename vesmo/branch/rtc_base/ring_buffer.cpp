/*
 * Allocates the sample block and copies samples in and out, clamping each request to the space or
 * samples at hand and splitting it where the block ends.
 */
#include "vesmo/branch/rtc_base/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vesmo {

bool RingBuffer::Init(size_t capacity) {
  data_.reset();
  capacity_ = 0;
  read_pos_ = write_pos_ = 0;
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4.
  if (capacity == 0 || (capacity & (capacity - 1)) != 0) return false;
  data_.reset(new (std::nothrow) int16_t[capacity]);
  if (!data_) return false;
  capacity_ = capacity;
  return true;
}

size_t RingBuffer::Write(const int16_t* samples, size_t count) {
  count = std::min(count, available_to_write());
  ForEachRun(write_pos_, count, [&](size_t slot, size_t done, size_t run) {
    std::memcpy(&data_[slot], samples + done, run * sizeof(int16_t));
  });
  return count;
}

size_t RingBuffer::Read(int16_t* samples, size_t count) {
  count = std::min(count, available_to_read());
  ForEachRun(read_pos_, count, [&](size_t slot, size_t done, size_t run) {
    std::memcpy(samples + done, &data_[slot], run * sizeof(int16_t));
  });
  return count;
}

}  // namespace vesmo
