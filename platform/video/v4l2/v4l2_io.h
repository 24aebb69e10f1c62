#pragma once

// The system calls the V4L2 backend makes on a device node, behind one
// interface so the enumeration and the capture loop run against a fake
// camera in tests. Results are 0 (or a descriptor) or -errno.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace platform::video::v4l2 {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;

  // A descriptor or -errno (EACCES/EPERM: the node may not be opened).
  virtual int open(const std::string& path) = 0;
  virtual void close(int fd) = 0;
  // 0 or -errno; EINTR is retried.
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  // Null on failure.
  virtual void* mmap(int fd, size_t length, off_t offset) = 0;
  virtual void munmap(void* address, size_t length) = 0;
  // Waits until the node has a buffer to dequeue or wakeFd is readable:
  // 1 for the node, 0 for the wake, -errno on failure.
  virtual int waitReadable(int fd, int wakeFd) = 0;

  // The real calls: open(2) O_RDWR | O_NONBLOCK | O_CLOEXEC, ioctl(2),
  // mmap(2) shared read/write, poll(2).
  static std::shared_ptr<V4l2Io> system();
};

}  // namespace platform::video::v4l2
