#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mervo {

// A byte ring of fixed capacity. One byte always stays free, so a full ring
// is never taken for an empty one: it holds at most capacity - 1 bytes.
// One writer and one reader may run on different threads; the buffered
// count can be read from any thread without the lock.
class SampleBuffer {
 public:
  explicit SampleBuffer(uint32_t capacity);
  ~SampleBuffer();
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;

  // Copies all n bytes in, or none when they would leave no byte free.
  bool Write(const uint8_t* data, uint32_t n);
  // Copies n bytes out, or nothing when fewer are buffered.
  bool Read(uint8_t* out, uint32_t n);
  // Empties the ring.
  void Reset();

  uint32_t BufferedBytes() const;
  uint32_t Capacity() const { return capacity_; }

 private:
  const uint32_t capacity_;
  std::unique_ptr<uint8_t[]> storage_;
  std::atomic<uint32_t> read_{0};
  std::atomic<uint32_t> write_{0};
  std::mutex mutex_;
};

}  // namespace mervo
