#include "vesmo/branch/rtc_base/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vesmo {

bool RingBuffer::Init(size_t capacity) {
  data_.reset();
  capacity_ = 0;
  read_pos_ = write_pos_ = 0;
  if (capacity == 0 || (capacity & (capacity - 1)) != 0) return false;
  data_.reset(new (std::nothrow) int16_t[capacity]);
  if (!data_) return false;
  capacity_ = capacity;
  return true;
}

size_t RingBuffer::Write(const int16_t* samples, size_t count) {
  count = std::min(count, available_to_write());
  const size_t mask = capacity_ - 1;
  size_t done = 0;
  while (done < count) {
    const size_t slot = write_pos_ & mask;
    const size_t run = std::min(count - done, capacity_ - slot);
    std::memcpy(&data_[slot], samples + done, run * sizeof(int16_t));
    write_pos_ += run;
    done += run;
  }
  return count;
}

size_t RingBuffer::Read(int16_t* samples, size_t count) {
  count = std::min(count, available_to_read());
  const size_t mask = capacity_ - 1;
  size_t done = 0;
  while (done < count) {
    const size_t slot = read_pos_ & mask;
    const size_t run = std::min(count - done, capacity_ - slot);
    std::memcpy(samples + done, &data_[slot], run * sizeof(int16_t));
    read_pos_ += run;
    done += run;
  }
  return count;
}

}  // namespace vesmo
