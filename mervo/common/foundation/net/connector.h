#pragma once

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/timer_id.h"

#include <atomic>
#include <functional>
#include <memory>

namespace mervo::net {

class EventChannel;
class EventLoop;

// Makes one outgoing TCP connection and hands the connected socket to its
// owner; failed attempts are retried with a doubling delay. Must be held by
// a shared pointer: stop binds a strong reference, timers bind weak ones.
class Connector : public std::enable_shared_from_this<Connector> {
 public:
  using NewConnectionCallback = std::function<void(sockets::SocketHandle)>;
  using RetryCallback = std::function<void()>;
  // A connect that cannot succeed by retrying (bad family, no permission...).
  using ConnectErrorCallback = std::function<void(StatusCode)>;

  enum States { kDisconnected = 0, kConnecting = 1, kConnected = 2 };
  // How connect's immediate result is handled.
  enum class ConnectResult { kInProgress, kRetry, kFatal, kUnexpected };

  static constexpr int kInitRetryDelayMs = 500;
  static constexpr int kRetryDelayGrowth = 2;
  static constexpr int kMaxRetryDelayMs = 10000;
  static constexpr int kWatchdogIntervalSeconds = 10;

  Connector(EventLoop* loop, const Endpoint& serverAddress);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // Owner, before start.
  void setNewConnectionCallback(NewConnectionCallback callback) { newConnectionCallback_ = std::move(callback); }
  void setRetryCallback(RetryCallback callback) { retryCallback_ = std::move(callback); }
  // Without one, errors that retrying cannot cure are retried anyway, so a
  // failed attempt is never left unreported.
  void setConnectErrorCallback(ConnectErrorCallback callback) { connectErrorCallback_ = std::move(callback); }

  const Endpoint& serverAddress() const { return serverAddress_; }

  // Any thread.
  void start();
  void stop();
  // Loop thread: begins a restart episode with its watchdog.
  void restart();

  States state() const { return static_cast<States>(state_.load(std::memory_order_relaxed)); }
  static ConnectResult classifyConnectResult(StatusCode status);

 private:
  void startInLoop();
  void stopInLoop();
  void connect();
  void connecting(sockets::SocketHandle fd);
  void handleWrite();
  void handleError();
  void retry(sockets::SocketHandle fd);
  void failFatally(sockets::SocketHandle fd, StatusCode status);
  sockets::SocketHandle removeAndResetChannel();
  void resetChannel();
  void checkRetry();
  void armWatchdog();
  void closeFd(sockets::SocketHandle fd);
  void setState(States state) { state_.store(state, std::memory_order_relaxed); }

  EventLoop* const loop_;
  const Endpoint serverAddress_;
  std::atomic<bool> connect_{false};
  std::atomic<bool> retryWatch_{false};
  // Written only in the loop; atomic because start logs it from any thread.
  std::atomic<int> state_{kDisconnected};
  std::shared_ptr<EventChannel> channel_;
  NewConnectionCallback newConnectionCallback_;
  RetryCallback retryCallback_;
  ConnectErrorCallback connectErrorCallback_;
  int retryDelayMs_ = kInitRetryDelayMs;
  const int watchdogIntervalSeconds_ = kWatchdogIntervalSeconds;
  TimerId watchdogTimer_;
  bool hasWatchdogTimer_ = false;
};

}  // namespace mervo::net
