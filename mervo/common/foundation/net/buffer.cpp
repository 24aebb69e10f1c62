#include "mervo/common/foundation/net/buffer.h"

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <sys/uio.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace mervo::net {

namespace {
// OpenSSL's SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE, kept here so the
// buffer does not depend on OpenSSL headers.
constexpr int kTlsWantRead = 2;
constexpr int kTlsWantWrite = 3;
}  // namespace

Buffer::Buffer()
    : storage_(kCheapPrepend + kInitialSize, '\0'), readerIndex_(kCheapPrepend), writerIndex_(kCheapPrepend) {}

Buffer::~Buffer() = default;

void Buffer::retrieve(size_t n) {
  if (n < readableBytes()) {
    readerIndex_ += n;
  } else {
    retrieveAll();
  }
}

void Buffer::retrieveAll() {
  readerIndex_ = kCheapPrepend;
  writerIndex_ = kCheapPrepend;
}

void Buffer::append(const void* data, size_t n) {
  ensureWritableBytes(n);
  if (n > 0) std::memcpy(beginWrite(), data, n);
  writerIndex_ += n;
}

void Buffer::prependInt16(uint16_t value) {
  assert(prependableBytes() >= sizeof(value));
  readerIndex_ -= sizeof(value);
  storage_[readerIndex_] = static_cast<char>(value >> 8);
  storage_[readerIndex_ + 1] = static_cast<char>(value & 0xFF);
}

void Buffer::makeSpace(size_t n) {
  if (writableBytes() + prependableBytes() >= n + kCheapPrepend) {
    // Enough room once consumed bytes are reclaimed: move the live bytes back.
    const size_t readable = readableBytes();
    std::memmove(storage_.data() + kCheapPrepend, peek(), readable);
    readerIndex_ = kCheapPrepend;
    writerIndex_ = kCheapPrepend + readable;
    return;
  }
  const size_t newSize = writerIndex_ + n;
  if (newSize > storage_.capacity()) storage_.reserve(std::max(storage_.capacity() * 2, newSize));
  storage_.resize(newSize);
}

int64_t Buffer::readFd(int64_t fd, int* savedError) {
  if (tls_) return readTls(fd, savedError);

  // The writable area first, then the spill area: one system call takes
  // whatever is waiting up to both, without asking the socket first.
  char spill[kReadSpillSize];
  const size_t writable = writableBytes();
  iovec parts[2];
  parts[0].iov_base = beginWrite();
  parts[0].iov_len = writable;
  parts[1].iov_base = spill;
  parts[1].iov_len = sizeof(spill);
  const int partCount = writable < sizeof(spill) ? 2 : 1;
  const ssize_t n = ::readv(static_cast<int>(fd), parts, partCount);
  if (n < 0) {
    *savedError = statusFromLastError();
    return -1;
  }
  const size_t taken = static_cast<size_t>(n);
  if (taken <= writable) {
    writerIndex_ += taken;
  } else {
    writerIndex_ = storage_.size();
    append(spill, taken - writable);
  }
  *savedError = 0;
  return n;
}

int64_t Buffer::readTls(int64_t fd, int* savedError) {
  int waiting = 0;
  const StatusCode status = sockets::bytesAvailable(fd, &waiting);
  if (status != kStatusSuccess) {
    *savedError = status;
    return -1;
  }
  ensureWritableBytes(kTlsReadSize);
  const int result = tls_->read(beginWrite(), static_cast<int>(kTlsReadSize));
  if (result < 0) {
    const int tlsError = tls_->getError(result);
    if (++tlsReadErrors_ % kTlsErrorLogEvery == 0) MERVO_NET_LOG_WARN("TLS read error: %d", tlsError);
    // Plain errno values here, as the connection expects from this path.
    *savedError = (tlsError == kTlsWantRead || tlsError == kTlsWantWrite) ? EAGAIN : EFAULT;
    return result;
  }
  writerIndex_ += static_cast<size_t>(result);
  *savedError = 0;
  return result;
}

}  // namespace mervo::net
