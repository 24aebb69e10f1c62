#include "mervo/common/foundation/net/connector.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"

#include <algorithm>
#include <cerrno>

namespace mervo::net {

Connector::Connector(EventLoop* loop, const Endpoint& serverAddress) : loop_(loop), serverAddress_(serverAddress) {
  MERVO_NET_LOG_INFO("Connector constructor %p", static_cast<void*>(this));
}

// The watchdog task is weak, so its id is simply dropped.
Connector::~Connector() { MERVO_NET_LOG_INFO("Connector destructor %p", static_cast<void*>(this)); }

Connector::ConnectResult Connector::classifyConnectResult(StatusCode status) {
  if (status == kStatusSuccess) return ConnectResult::kInProgress;
  switch (errnoFromStatus(status)) {
    case EINTR:
    case EINPROGRESS:
    case EISCONN:
      return ConnectResult::kInProgress;
    case EAGAIN:
    case EADDRINUSE:
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case ECONNREFUSED:
    // Routes and links come back; these must not end the attempt silently.
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOBUFS:
      return ConnectResult::kRetry;
    case EPERM:
    case EBADF:
    case EACCES:
    case EFAULT:
    case EALREADY:
    case ENOTSOCK:
    case EAFNOSUPPORT:
      return ConnectResult::kFatal;
    default:
      return ConnectResult::kUnexpected;
  }
}

void Connector::start() {
  connect_ = true;
  MERVO_NET_LOG_INFO("Connector start %d", static_cast<int>(state()));
  std::shared_ptr<Connector> self = shared_from_this();
  loop_->runInLoop([self] { self->startInLoop(); });
}

void Connector::stop() {
  connect_ = false;
  retryWatch_ = false;
  MERVO_NET_LOG_INFO("Connector::stop ");
  std::shared_ptr<Connector> self = shared_from_this();
  loop_->runInLoop([self] { self->stopInLoop(); });
}

void Connector::restart() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("Connector restart %d", static_cast<int>(state()));
  bool expected = false;
  if (!retryWatch_.compare_exchange_strong(expected, true)) return;
  setState(kDisconnected);
  retryDelayMs_ = kInitRetryDelayMs;
  connect_ = true;
  if (retryCallback_) retryCallback_();
  startInLoop();
}

void Connector::startInLoop() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("Connector startInLoop: state: %d", static_cast<int>(state()));
  if (connect_) {
    connect();
  } else {
    MERVO_NET_LOG_DEBUG("startInLoop : do not connect");
  }
}

void Connector::stopInLoop() {
  MERVO_NET_LOG_INFO("Connector::stopInLoop ");
  loop_->assertInLoopThread();
  if (state() != kConnecting) return;
  setState(kDisconnected);
  retry(removeAndResetChannel());
}

void Connector::connect() {
  sockets::SocketHandle fd = sockets::kInvalidSocket;
  const StatusCode created = sockets::createNonblocking(serverAddress_.family(), SOCK_STREAM, &fd);
  if (created != kStatusSuccess) {
    MERVO_NET_LOG_ERROR("createNonblocking error!!!");
    failFatally(sockets::kInvalidSocket, created);
    return;
  }
  MERVO_NET_LOG_INFO("Connector create fd: %d", static_cast<int>(fd));
  const StatusCode status = sockets::connect(fd, serverAddress_);
  switch (classifyConnectResult(status)) {
    case ConnectResult::kInProgress:
      connecting(fd);
      break;
    case ConnectResult::kRetry:
      retry(fd);
      break;
    case ConnectResult::kFatal:
      MERVO_NET_PERROR(kLogError, status, "onnect error in Connector::startInLoop!!");
      failFatally(fd, status);
      return;
    case ConnectResult::kUnexpected:
      MERVO_NET_PERROR(kLogError, status, "Unexpected error in Connector::startInLoop!!");
      failFatally(fd, status);
      return;
  }
  armWatchdog();
}

// Reported to the owner when it listens; otherwise retried so the attempt
// cannot end unnoticed.
void Connector::failFatally(sockets::SocketHandle fd, StatusCode status) {
  if (!connectErrorCallback_) {
    retry(fd);
    armWatchdog();
    return;
  }
  closeFd(fd);
  setState(kDisconnected);
  connectErrorCallback_(status);
}

void Connector::armWatchdog() {
  if (!retryWatch_ || hasWatchdogTimer_) return;
  watchdogTimer_ = loop_->runAfter(watchdogIntervalSeconds_, makeWeakCallback(shared_from_this(), &Connector::checkRetry));
  hasWatchdogTimer_ = true;
}

void Connector::connecting(sockets::SocketHandle fd) {
  MERVO_NET_LOG_INFO("Connector::connecting --- %d", static_cast<int>(state()));
  setState(kConnecting);
  channel_ = std::make_shared<EventChannel>(loop_, fd);
  channel_->setWriteCallback(makeWeakCallback(shared_from_this(), &Connector::handleWrite));
  channel_->setErrorCallback(makeWeakCallback(shared_from_this(), &Connector::handleError));
  channel_->tie(shared_from_this());
  channel_->enableWriting();
}

void Connector::handleWrite() {
  MERVO_NET_LOG_DEBUG("Connector::handleWrite %d", static_cast<int>(state()));
  if (state() != kConnecting) return;
  const sockets::SocketHandle fd = removeAndResetChannel();
  const StatusCode error = sockets::getSocketError(fd);
  if (error != kStatusSuccess) {
    MERVO_NET_PERROR(kLogError, error, "Connector::handleWrite - SO_ERROR = %d ", error);
    retry(fd);
    return;
  }
  if (sockets::isSelfConnect(fd)) {
    MERVO_NET_LOG_WARN("Connector::handleWrite - Self connect");
    retry(fd);
    return;
  }
  setState(kConnected);
  retryWatch_ = false;
  if (connect_) {
    newConnectionCallback_(fd);
  } else {
    closeFd(fd);
  }
  if (hasWatchdogTimer_) {
    loop_->cancel(watchdogTimer_);
    watchdogTimer_ = TimerId();
    hasWatchdogTimer_ = false;
  }
}

void Connector::handleError() {
  MERVO_NET_LOG_ERROR("Connector::handleError state= %d", static_cast<int>(state()));
  if (state() != kConnecting) return;
  const sockets::SocketHandle fd = removeAndResetChannel();
  const StatusCode error = sockets::getSocketError(fd);
  MERVO_NET_PERROR(kLogError, error, "Connector::handleError - SO_ERROR = %d ", error);
  retry(fd);
}

sockets::SocketHandle Connector::removeAndResetChannel() {
  MERVO_NET_LOG_TRACE("Connector::removeAndResetChannel");
  if (!channel_) return sockets::kInvalidSocket;
  channel_->disableAll();
  channel_->remove();
  const sockets::SocketHandle fd = channel_->fd();
  // We may be inside the channel's own event dispatch: drop it later.
  loop_->queueInLoop(makeWeakCallback(shared_from_this(), &Connector::resetChannel));
  return fd;
}

void Connector::resetChannel() {
  MERVO_NET_LOG_TRACE("Connector::resetChannel");
  channel_.reset();
}

void Connector::closeFd(sockets::SocketHandle fd) {
  if (fd == sockets::kInvalidSocket) return;
  MERVO_NET_LOG_INFO("Connector close fd: %lld", static_cast<long long>(fd));
  sockets::closeSocket(fd);
}

void Connector::retry(sockets::SocketHandle fd) {
  MERVO_NET_LOG_DEBUG("Connector::retry");
  closeFd(fd);
  setState(kDisconnected);
  if (!connect_) {
    MERVO_NET_LOG_DEBUG("retry : do not connect");
    return;
  }
  MERVO_NET_LOG_INFO("Connector::retry - Retry connecting to %s in %d milliseconds.",
                     serverAddress_.toIpPort().c_str(), retryDelayMs_);
  loop_->runAfter(retryDelayMs_ / 1000.0, makeWeakCallback(shared_from_this(), &Connector::startInLoop));
  retryDelayMs_ = std::min(retryDelayMs_ * kRetryDelayGrowth, kMaxRetryDelayMs);
}

void Connector::checkRetry() {
  MERVO_NET_LOG_INFO("Connector::checkRetry");
  if (!retryWatch_ || state() == kConnected) return;
  if (!retryCallback_) return;
  retryCallback_();
  if (state() == kConnecting) {
    // The attempt hangs: abandon it and start afresh.
    if (channel_) closeFd(removeAndResetChannel());
    MERVO_NET_LOG_INFO("Connector::checkRetry continue retrying");
    retryDelayMs_ = kInitRetryDelayMs;
    setState(kDisconnected);
    if (connect_) {
      loop_->queueInLoop(makeWeakCallback(shared_from_this(), &Connector::startInLoop));
    } else {
      MERVO_NET_LOG_DEBUG("retry : do not connect");
    }
  }
  watchdogTimer_ = loop_->runAfter(watchdogIntervalSeconds_, makeWeakCallback(shared_from_this(), &Connector::checkRetry));
  hasWatchdogTimer_ = true;
}

}  // namespace mervo::net
