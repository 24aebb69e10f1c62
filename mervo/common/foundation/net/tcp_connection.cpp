#include "mervo/common/foundation/net/tcp_connection.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/tcp_socket.h"
#include "mervo/common/foundation/net/tls_wrapper.h"
#include "mervo/common/foundation/net/weak_callback.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mervo::net {

namespace {
// OpenSSL's SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE.
constexpr int kConnectionTlsWantRead = 2;
constexpr int kConnectionTlsWantWrite = 3;

bool isTlsWant(int error) { return error == kConnectionTlsWantRead || error == kConnectionTlsWantWrite; }
}  // namespace

void defaultConnectionCallback(const TcpConnectionPtr& connection) {
  MERVO_NET_LOG_DEBUG("%s -> %s is %s", connection->localAddress().toIpPort().c_str(),
                      connection->peerAddress().toIpPort().c_str(), connection->connected() ? "UP" : "DOWN");
}

void defaultMessageCallback(const TcpConnectionPtr&, Buffer* buffer, Timestamp) { buffer->retrieveAll(); }

TcpConnection::TcpConnection(EventLoop* loop, std::string name, sockets::SocketHandle fd,
                             const Endpoint& localAddress, const Endpoint& peerAddress)
    : loop_(loop),
      name_(std::move(name)),
      socket_(std::make_unique<TcpSocket>(fd)),
      channel_(std::make_shared<EventChannel>(loop, fd)),
      localAddress_(localAddress),
      peerAddress_(peerAddress) {
  // Raw `this` is safe: the channel runs handlers only while its tie locks.
  channel_->setReadCallback([this](Timestamp receiveTime) { handleRead(receiveTime); });
  channel_->setWriteCallback([this] { handleWrite(); });
  channel_->setErrorCallback([this] { handleError(); });
  MERVO_NET_LOG_INFO("TcpConnection::ctor[%s] at %p fd=%d", name_.c_str(), static_cast<void*>(this),
                     static_cast<int>(fd));
}

TcpConnection::~TcpConnection() {
  MERVO_NET_LOG_INFO("TcpConnection::dtor[%s] at %p fd=%d state= %s", name_.c_str(), static_cast<void*>(this),
                     static_cast<int>(socket_->fd()), stateToString());
}

const char* TcpConnection::stateToString() const {
  switch (state()) {
    case kConnecting:
      return "kConnecting";
    case kConnected:
      return "kConnected";
    case kDisconnecting:
      return "kDisconnecting";
    case kDisconnected:
      return "kDisconnected";
  }
  return "unknown state";
}

void TcpConnection::setTlsWrapper(std::shared_ptr<TlsWrapper> tls) {
  loop_->assertInLoopThread();
  tls_ = std::move(tls);
  inputBuffer_.setTls(tls_);
}

void TcpConnection::connectEstablished() {
  MERVO_NET_LOG_INFO("TcpConnection::connectEstablished %p", static_cast<void*>(this));
  loop_->assertInLoopThread();
  setState(kConnected);
  channel_->tie(shared_from_this());
  channel_->enableReading();
  if (tls_) {
    tlsState_ = kTlsHandshaking;
    tlsHandshakeStep("connectEstablished");
  }
  if (connectionCallback_) connectionCallback_(shared_from_this());
}

void TcpConnection::connectDestroyed() {
  MERVO_NET_LOG_INFO("TcpConnection::connectDestroyed  state:%d %p", static_cast<int>(state()),
                     static_cast<void*>(this));
  loop_->assertInLoopThread();
  if (tls_) tls_->release();
  if (state() == kConnected) {
    setState(kDisconnected);
    channel_->disableAll();
    if (connectionCallback_) connectionCallback_(shared_from_this());
  }
  if (loop_->hasChannel(channel_.get())) channel_->remove();
}

TcpConnection::HandshakeStep TcpConnection::tlsHandshakeStep(const char* place) {
  const int result = tls_->connect();
  if (result > 0) {
    tlsState_ = kTlsEstablished;
    MERVO_NET_LOG_INFO("SSL_connect success in %s %p", place, static_cast<void*>(this));
    return HandshakeStep::kCompleted;
  }
  if (isTlsWant(tls_->getError(result))) return HandshakeStep::kWaiting;
  ++tlsConnectFailures_;
  MERVO_NET_LOG_WARN("TLS connect failed error %p", static_cast<void*>(this));
  if (tlsConnectFailures_ > kTlsFatalFailures) handleError();
  return HandshakeStep::kFailed;
}

void TcpConnection::send(const void* data, size_t length) {
  if (state() != kConnected) return;
  if (loop_->isInLoopThread()) {
    sendInLoop(data, length);
    return;
  }
  std::string copy(static_cast<const char*>(data), length);
  TcpConnectionPtr self = shared_from_this();
  loop_->runInLoop([self, copy = std::move(copy)] { self->sendInLoop(copy.data(), copy.size()); });
}

void TcpConnection::send(const StringPiece& message) { send(message.data(), static_cast<size_t>(message.size())); }

void TcpConnection::send(Buffer* message) {
  if (state() != kConnected) return;
  if (loop_->isInLoopThread()) {
    sendInLoop(message->peek(), message->readableBytes());
    message->retrieveAll();
    return;
  }
  std::string copy(message->peek(), message->readableBytes());
  message->retrieveAll();
  TcpConnectionPtr self = shared_from_this();
  loop_->runInLoop([self, copy = std::move(copy)] { self->sendInLoop(copy.data(), copy.size()); });
}

void TcpConnection::sendInLoop(const void* data, size_t length) {
  loop_->assertInLoopThread();
  if (tlsState_ == kTlsHandshaking) tlsHandshakeStep("sendInLoop");
  if (state() == kDisconnected) {
    MERVO_NET_LOG_WARN("disconnected, give up writing %p", static_cast<void*>(this));
    return;
  }
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  StatusCode fault = kStatusSuccess;
  if (!channel_->isWriting() && outputBuffer_.readableBytes() == 0) {
    if (tls_) {
      // Mid-handshake the bytes wait in the output buffer; a write now would
      // only drive the handshake from inside the caller's send.
      if (tlsState_ == kTlsEstablished) {
        const int offered = static_cast<int>(std::min(length, static_cast<size_t>(kMaxTlsWriteSize)));
        const int result = tls_->write(bytes, offered);
        if (result > 0) {
          written = static_cast<size_t>(result);
        } else {
          const int error = tls_->getError(result);
          if (++tlsWriteErrors_ % kTlsWriteErrorLogEvery == 0) {
            MERVO_NET_LOG_WARN("TLS write error: %d %p len: %zu msg:%s", error, static_cast<void*>(this),
                               static_cast<size_t>(offered), TlsWrapper::errorString(error).c_str());
          }
          if (!isTlsWant(error)) fault = kStatusUnknown;
        }
      }
    } else {
      fault = sendDirect(bytes, length);
      if (fault == kStatusSuccess) {
        if (outputBuffer_.readableBytes() > 0) channel_->enableWriting();
        return;
      }
    }
    if (fault == kStatusSuccess && written == length) return;
  }
  if (fault != kStatusSuccess) {
    // Not closed from inside the caller's send: the close runs the owner's
    // callbacks, which may well be the caller.
    int expected = kConnected;
    state_.compare_exchange_strong(expected, kDisconnecting);
    TcpConnectionPtr self = shared_from_this();
    loop_->queueInLoop([self, fault] { self->handleWriteFailure(fault); });
    return;
  }
  outputBuffer_.append(bytes + written, length - written);
  if (!channel_->isWriting()) channel_->enableWriting();
}

StatusCode TcpConnection::sendDirect(const char* bytes, size_t length) {
  // Bytes before `front` are on the wire; bytes from `back` on are already
  // in the output buffer, at the place they take behind the first queued
  // byte `base`. While the socket is full the tail is copied a slice at a
  // time and the socket offered the rest again, so the peer drains it
  // meanwhile and only what it could not take in that time is copied.
  size_t front = 0;
  size_t back = length;
  size_t base = 0;
  char* queued = nullptr;
  while (front < back) {
    const ssize_t sent = ::send(static_cast<int>(socket_->fd()), bytes + front, back - front, MSG_NOSIGNAL);
    if (sent > 0) {
      front += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN) {
        const StatusCode status = statusFromErrno(err);
        MERVO_NET_PERROR(kLogError, status, "TcpConnection::sendInLoop %p", static_cast<void*>(this));
        return status;
      }
    }
    if (queued == nullptr) {
      base = front;
      outputBuffer_.ensureWritableBytes(length - base);
      queued = outputBuffer_.beginWrite();
    }
    const size_t slice = std::min(kDirectCopySlice, back - front);
    back -= slice;
    std::memcpy(queued + (back - base), bytes + back, slice);
  }
  if (queued != nullptr) {
    outputBuffer_.hasWritten(length - base);
    outputBuffer_.retrieve(front - base);
  }
  return kStatusSuccess;
}

void TcpConnection::shutdown() {
  MERVO_NET_LOG_INFO("TcpConnection::shutdown %p", static_cast<void*>(this));
  int expected = kConnected;
  if (!state_.compare_exchange_strong(expected, kDisconnecting)) return;
  TcpConnectionPtr self = shared_from_this();
  loop_->runInLoop([self] { self->shutdownInLoop(); });
}

void TcpConnection::shutdownInLoop() {
  MERVO_NET_LOG_INFO("TcpConnection::shutdownInLoop %p", static_cast<void*>(this));
  loop_->assertInLoopThread();
  // With output pending, handleWrite shuts the write side once it drains.
  if (!channel_->isWriting()) socket_->shutdownWrite();
}

void TcpConnection::forceClose() {
  MERVO_NET_LOG_INFO("TcpConnection::forceClose %p", static_cast<void*>(this));
  const StateE current = state();
  if (current != kConnected && current != kDisconnecting) return;
  setState(kDisconnecting);
  TcpConnectionPtr self = shared_from_this();
  loop_->runInLoop([self] { self->forceCloseInLoop(); });
}

void TcpConnection::forceCloseWithDelay(double seconds) {
  const StateE current = state();
  if (current != kConnected && current != kDisconnecting) return;
  setState(kDisconnecting);
  loop_->runAfter(seconds, makeWeakCallback(shared_from_this(), &TcpConnection::forceClose));
}

void TcpConnection::forceCloseInLoop() {
  MERVO_NET_LOG_INFO("TcpConnection::forceCloseInLoop %p", static_cast<void*>(this));
  loop_->assertInLoopThread();
  const StateE current = state();
  if (current == kConnected || current == kDisconnecting) handleClose();
}

void TcpConnection::setTcpNoDelay(bool on) { socket_->setTcpNoDelay(on); }

void TcpConnection::startRead() {
  TcpConnectionPtr self = shared_from_this();
  loop_->runInLoop([self] { self->startReadInLoop(); });
}

void TcpConnection::stopRead() {
  TcpConnectionPtr self = shared_from_this();
  loop_->runInLoop([self] { self->stopReadInLoop(); });
}

void TcpConnection::startReadInLoop() {
  loop_->assertInLoopThread();
  if (reading_ && channel_->isReading()) return;
  channel_->enableReading();
  reading_ = true;
}

void TcpConnection::stopReadInLoop() {
  loop_->assertInLoopThread();
  if (!reading_ && !channel_->isReading()) return;
  channel_->disableReading();
  reading_ = false;
}

void TcpConnection::handleRead(Timestamp receiveTime) {
  MERVO_NET_LOG_DEBUG("TcpConnection::handleRead %p", static_cast<void*>(this));
  loop_->assertInLoopThread();
  if (state() == kDisconnected) {
    MERVO_NET_LOG_INFO("TcpConnection::handleRead connection is in disconencted %p", static_cast<void*>(this));
    return;
  }
  if (tlsState_ == kTlsHandshaking) {
    if (tlsHandshakeStep("handleRead") != HandshakeStep::kCompleted) return;
    // Bytes sent during the handshake were held back by handleWrite.
    if (outputBuffer_.readableBytes() > 0 && !channel_->isWriting()) channel_->enableWriting();
  }
  int savedError = 0;
  const int64_t n = inputBuffer_.readFd(socket_->fd(), &savedError);
  if (n > 0) {
    if (messageCallback_) messageCallback_(shared_from_this(), &inputBuffer_, receiveTime);
    return;
  }
  if (n == 0) {
    handleClose();
    return;
  }
  // The TLS read reports a record still in transit as a plain EAGAIN.
  if ((tls_ && savedError == EAGAIN) || savedError == statusFromErrno(EAGAIN)) return;
  MERVO_NET_PERROR(kLogError, savedError, "TcpConnection::handleRead %p", static_cast<void*>(this));
  if (savedError != statusFromErrno(EINTR)) stopReadInLoop();
  handleError();
}

void TcpConnection::handleWrite() {
  MERVO_NET_LOG_DEBUG("TcpConnection::handleWrite %p", static_cast<void*>(this));
  loop_->assertInLoopThread();
  if (state() == kDisconnected) {
    MERVO_NET_LOG_INFO("TcpConnection::handleWrite connection is in disconencted %p", static_cast<void*>(this));
    return;
  }
  if (tlsState_ == kTlsHandshaking) {
    const HandshakeStep step = tlsHandshakeStep("handleWrite");
    if (step == HandshakeStep::kWaiting) {
      // handleRead turns writing back on once the handshake completes.
      if (channel_->isWriting()) channel_->disableWriting();
      return;
    }
    if (step == HandshakeStep::kFailed) return;
  }
  if (!channel_->isWriting()) {
    MERVO_NET_LOG_WARN("Connection is down, no more writing %p", static_cast<void*>(this));
    return;
  }
  const size_t readable = outputBuffer_.readableBytes();
  size_t written = 0;
  if (tls_) {
    // A blocked TLS write must be retried with the same leading bytes; the
    // buffer only grows at its end, so the bytes offered again start with
    // those of the blocked attempt and are never fewer.
    const int offered = static_cast<int>(std::min(readable, static_cast<size_t>(kMaxTlsWriteSize)));
    const int result = tls_->write(outputBuffer_.peek(), offered);
    if (result <= 0) {
      const int error = tls_->getError(result);
      if (++tlsWriteErrors_ % kTlsWriteErrorLogEvery == 0) {
        MERVO_NET_LOG_WARN("==TLS write error: %d %p len: %zd msg: %s", error, static_cast<void*>(this),
                           static_cast<ssize_t>(offered), TlsWrapper::errorString(error).c_str());
      }
      MERVO_NET_PERROR(kLogError, kStatusUnknown, "TcpConnection::handleWrite %p", static_cast<void*>(this));
      if (!isTlsWant(error)) handleWriteFailure(kStatusUnknown);
      return;
    }
    written = static_cast<size_t>(result);
  } else {
    const ssize_t sent = ::send(static_cast<int>(socket_->fd()), outputBuffer_.peek(), readable, MSG_NOSIGNAL);
    if (sent < 0) {
      const int err = errno;
      MERVO_NET_PERROR(kLogError, statusFromErrno(err), "TcpConnection::handleWrite %p", static_cast<void*>(this));
      // Anything but a transient error would be reported writable forever.
      if (err != EAGAIN && err != EINTR) handleWriteFailure(statusFromErrno(err));
      return;
    }
    written = static_cast<size_t>(sent);
  }
  outputBuffer_.retrieve(written);
  if (outputBuffer_.readableBytes() > 0) return;
  outputBuffer_.retrieveAll();
  channel_->disableWriting();
  if (state() == kDisconnecting) shutdownInLoop();
}

void TcpConnection::handleWriteFailure(StatusCode status) {
  loop_->assertInLoopThread();
  if (state() == kDisconnected) return;
  MERVO_NET_PERROR(kLogError, status, "TcpConnection::handleWriteFailure [%s] %p", name_.c_str(),
                   static_cast<void*>(this));
  if (errorCallback_) errorCallback_(shared_from_this());
  if (state() != kDisconnected) handleClose();
}

void TcpConnection::handleClose() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("TcpConnection::handleClose fd = %d state=%s %p", static_cast<int>(socket_->fd()),
                     stateToString(), static_cast<void*>(this));
  setState(kDisconnected);
  channel_->disableAll();
  if (tls_) tls_->release();
  const TcpConnectionPtr guard(shared_from_this());
  if (connectionCallback_) connectionCallback_(guard);
  if (closeCallback_) closeCallback_(guard);
  if (loop_->hasChannel(channel_.get())) channel_->remove();
}

void TcpConnection::handleError() {
  const StatusCode error = sockets::getSocketError(socket_->fd());
  MERVO_NET_PERROR(kLogError, error, "TcpConnection::handleError [%s] - SO_ERROR %p", name_.c_str(),
                   static_cast<void*>(this));
  if (errorCallback_) errorCallback_(shared_from_this());
}

}  // namespace mervo::net
