/*
 * Carries out the V4l2Io calls on the real system and turns their failures into -errno or null.
 * Descriptors are opened non-blocking, so waiting is left to waitReadable, which another thread
 * can end through wakeFd.
 */
#include "platform/video/v4l2/v4l2_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace platform::video::v4l2 {

namespace {

class SystemIo final : public V4l2Io {
 public:
  int open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void close(int fd) override { ::close(fd); }
  int ioctl(int fd, unsigned long request, void* argument) override {
    int result;
    do {
      result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
  }
  void* mmap(int fd, size_t length, off_t offset) override {
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    // mmap reports failure as MAP_FAILED, which is not null.
    return at == MAP_FAILED ? nullptr : at;
  }
  void munmap(void* address, size_t length) override { ::munmap(address, length); }
  int waitReadable(int fd, int wakeFd) override {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
      // No timeout: without a frame or an error, only wakeFd ends the wait.
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -errno;
      // Checked first, so a wake wins over a frame that is ready at the same time.
      if (fds[1].revents != 0) return 0;
      // An error that comes with POLLIN still returns 1, so the pending buffer can be dequeued.
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) return -ENODEV;
      return 1;
    }
  }
};

}  // namespace

std::shared_ptr<V4l2Io> V4l2Io::system() {
  static const std::shared_ptr<V4l2Io> io = std::make_shared<SystemIo>();
  return io;
}

}  // namespace platform::video::v4l2
