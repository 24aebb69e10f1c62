#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesmo {

// A ring of 16-bit samples whose capacity is a power of two (e.g. 131072
// samples over a 262144-byte block). Not locked: its owner serialises
// writers and readers.
class RingBuffer {
 public:
  RingBuffer() = default;
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Allocates the block; false (and unusable) unless the capacity is a
  // non-zero power of two. Starts empty.
  bool Init(size_t capacity);
  bool initialized() const { return data_ != nullptr; }
  size_t capacity() const { return capacity_; }

  // Copies as many samples as fit (or are held) and returns that count.
  size_t Write(const int16_t* samples, size_t count);
  size_t Read(int16_t* samples, size_t count);

  size_t available_to_read() const { return write_pos_ - read_pos_; }
  size_t available_to_write() const { return capacity_ - available_to_read(); }

  // Drops every held sample.
  void Flush() { read_pos_ = write_pos_; }

 private:
  // Moves `position` on by `count` samples, calling copy(slot, done, run)
  // for each stretch that does not cross the end of the block.
  template <typename Copy>
  void ForEachRun(size_t& position, size_t count, Copy copy) {
    for (size_t done = 0; done < count;) {
      const size_t slot = position & (capacity_ - 1);
      const size_t run = std::min(count - done, capacity_ - slot);
      copy(slot, done, run);
      position += run;
      done += run;
    }
  }

  std::unique_ptr<int16_t[]> data_;
  size_t capacity_ = 0;
  // Free-running positions; the slot is position & (capacity - 1).
  size_t read_pos_ = 0;
  size_t write_pos_ = 0;
};

}  // namespace vesmo
