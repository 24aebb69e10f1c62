#pragma once

// Bytes that end right before an inaccessible page, for the tests and the
// fuzz target of the conversion: libyuv is not built with the sanitizers, so
// only the page fault shows a read or write past a frame or a plane.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::video::v4l2 {

class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t usable = (size + page - 1) / page * page;
    mapped_ = usable + 2 * page;
    void* at = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(at);
    ::mprotect(base_, page, PROT_NONE);
    ::mprotect(base_ + page + usable, page, PROT_NONE);
    data_ = base_ + page + usable - size;
  }
  GuardedBytes(const void* bytes, size_t size) : GuardedBytes(size) {
    if (size > 0) std::memcpy(data_, bytes, size);
  }
  ~GuardedBytes() { ::munmap(base_, mapped_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t mapped_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace platform::video::v4l2
