#pragma once

// A fuzz input as a file in memory, for readers that only take a path.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::audio {

class FuzzInputFile {
 public:
  FuzzInputFile(const char* name, const uint8_t* data, size_t size) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) return;
    if (size > 0 && write(fd_, data, size) != static_cast<ssize_t>(size)) {
      close();
      return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~FuzzInputFile() { close(); }
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  // False when the file could not be made; then there is no path.
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Once the reader has opened it, the reader's own handle keeps it.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace platform::audio
