#include "mervo/common/foundation/net/buffer.h"

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <sys/socket.h>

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
    : storage_(kCheapPrepend + kInitialSize), readerIndex_(kCheapPrepend), writerIndex_(kCheapPrepend) {}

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
  if (writableBytes() < n) makeSpace(n);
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
  int waiting = 0;
  const StatusCode status = sockets::bytesAvailable(fd, &waiting);
  if (status != kStatusSuccess) {
    *savedError = status;
    return -1;
  }
  const size_t amount = tls_ ? kTlsReadSize : static_cast<size_t>(waiting);
  if (writableBytes() < amount) makeSpace(amount);

  if (tls_) {
    const int result = tls_->read(beginWrite(), static_cast<int>(amount));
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

  const ssize_t n = ::recv(static_cast<int>(fd), beginWrite(), amount, 0);
  if (n < 0) {
    *savedError = statusFromLastError();
    return -1;
  }
  writerIndex_ += static_cast<size_t>(n);
  *savedError = 0;
  return n;
}

}  // namespace mervo::net
