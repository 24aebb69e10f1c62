#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // One read from the socket (or through TLS when set) into the writable
  // area. Returns the bytes read (0: peer closed) or a negative value with
  // *savedError set; on error the buffer is unchanged.
  int64_t readFd(int64_t fd, int* savedError);
  void setTls(std::shared_ptr<TlsReadable> tls) { tls_ = std::move(tls); }

  size_t storageSize() const { return storage_.size(); }
  size_t capacity() const { return storage_.capacity(); }

 private:
  char* beginWrite() { return storage_.data() + writerIndex_; }

  std::vector<char> storage_;
  size_t readerIndex_;
  size_t writerIndex_;
  std::shared_ptr<TlsReadable> tls_;
  uint64_t tlsReadErrors_ = 0;
};

}  // namespace mervo::net
