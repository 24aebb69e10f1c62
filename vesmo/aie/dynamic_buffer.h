#pragma once

#include <cstdint>

namespace aie {

// A growable byte FIFO. The held bytes stay contiguous: a write compacts
// them to the start of storage only when the tail is too short, and grows
// the storage by at least blocksize, never beyond what max_len (0: no
// limit) allows for the held bytes. No lock: the owner serialises access.
class DynamicBuffer {
 public:
  DynamicBuffer() = default;
  explicit DynamicBuffer(int log_module) : log_module_(log_module) {}
  ~DynamicBuffer();
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;

  // 0, or -1 when the storage could not be allocated.
  int buffer_create_dynamic(uint32_t blocksize, uint32_t start_len, uint32_t max_len);
  // The new byte count, or 0 when nothing was written.
  uint32_t buffer_write(const void* data, uint32_t length);
  // Bytes copied out: at most length, at most what is held.
  uint32_t buffer_read(void* destination, uint32_t length);
  uint32_t Inuse() const { return used_; }
  void buffer_reset();
  // Frees the storage; the buffer is then as if never created.
  void buffer_destroy();

  uint32_t capacity() const { return capacity_; }
  uint32_t max_len() const { return max_len_; }
  uint32_t blocksize() const { return blocksize_; }
  int log_module() const { return log_module_; }
  void set_log_module(int module) { log_module_ = module; }

 private:
  uint8_t* storage_ = nullptr;
  uint8_t* read_ = nullptr;
  uint32_t used_ = 0;
  uint32_t end_ = 0;
  uint32_t capacity_ = 0;
  uint32_t max_len_ = 0;
  uint32_t blocksize_ = 0;
  int log_module_ = 0;
};

}  // namespace aie
