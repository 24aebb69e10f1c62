#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mervo::net {

// What the buffer needs from a TLS session to read decrypted input; the TLS
// client wrapper provides it. Results are the TLS library's own.
class TlsReadable {
 public:
  virtual ~TlsReadable() = default;
  virtual int read(void* buffer, int length) = 0;
  virtual int getError(int result) = 0;
};

// Leaves bytes it adds uninitialised: every byte of the buffer is written
// before it becomes readable, so zeroing a large growth would only cost a
// pass over memory.
template <typename T>
class UninitializedAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// Growable byte queue of one direction of a TCP connection:
//   [prependable | readable | writable]
// with a small prepend area so a length can go in front of data already
// queued without moving it.
class Buffer {
 public:
  static constexpr size_t kCheapPrepend = 8;
  static constexpr size_t kInitialSize = 8092;
  // Read size through TLS, where the socket's waiting count says nothing
  // about the decrypted length.
  static constexpr size_t kTlsReadSize = 16386;
  // Stack area a plain socket read spills into beyond the writable bytes,
  // so one read takes a burst without growing the buffer up front.
  static constexpr size_t kReadSpillSize = 65536;
  // One warning per this many failed TLS reads.
  static constexpr uint64_t kTlsErrorLogEvery = 1000;

  Buffer();
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  size_t readableBytes() const { return writerIndex_ - readerIndex_; }
  size_t writableBytes() const { return storage_.size() - writerIndex_; }
  size_t prependableBytes() const { return readerIndex_; }
  const char* peek() const { return storage_.data() + readerIndex_; }

  void retrieve(size_t n);
  void retrieveAll();
  void append(const void* data, size_t n);
  // Needs at least 2 prependable bytes.
  void prependInt16(uint16_t value);
  void makeSpace(size_t n);

  // For writers that fill the writable area themselves: make room for n
  // bytes, write at beginWrite, then hand over what was written.
  void ensureWritableBytes(size_t n) {
    if (writableBytes() < n) makeSpace(n);
  }
  char* beginWrite() { return storage_.data() + writerIndex_; }
  void hasWritten(size_t n) { writerIndex_ += n; }

  // One read from the socket (or through TLS when set) into the writable
  // area, growing it by what did not fit. Returns the bytes read (0: peer
  // closed) or a negative value with *savedError set; on error the buffer
  // is unchanged.
  int64_t readFd(int64_t fd, int* savedError);
  void setTls(std::shared_ptr<TlsReadable> tls) { tls_ = std::move(tls); }

  size_t storageSize() const { return storage_.size(); }
  size_t capacity() const { return storage_.capacity(); }

 private:
  int64_t readTls(int64_t fd, int* savedError);

  std::vector<char, UninitializedAllocator<char>> storage_;
  size_t readerIndex_;
  size_t writerIndex_;
  std::shared_ptr<TlsReadable> tls_;
  uint64_t tlsReadErrors_ = 0;
};

}  // namespace mervo::net
