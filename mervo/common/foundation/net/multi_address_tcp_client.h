#pragma once

#include "mervo/common/foundation/base/string_piece.h"
#include "mervo/common/foundation/net/tcp_connection.h"
#include "mervo/common/foundation/net/timer_id.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mervo::net {

class EventLoop;
class TcpClient;

// One server the multi-address client may connect to.
struct ServerAddress {
  std::string host;
  uint16_t port = 0;
  bool needsResolve = false;
  std::string ip;  // numeric, IPv6 without brackets; kept once resolved
  bool secure = false;
  std::string path;
  double firstConnectTimeout = 0.0;
};

// Connects to one of several servers: each record gets its first-connect
// time-out before the next is tried; after a loss `retry` walks the list on a
// fixed cycle. Hold it by a shared pointer: its TcpClient and timer callbacks
// are weak on it.
class MultiAddressTcpClient : public std::enable_shared_from_this<MultiAddressTcpClient> {
 public:
  using ConnectionCallback = std::function<void(bool up)>;
  using ErrorCallback = std::function<void()>;
  using RetryPassCallback = std::function<void()>;

  static constexpr double kRetryIntervalSeconds = 10.0;
  static constexpr const char* kClientName = "WebSocketClient";

  MultiAddressTcpClient(EventLoop* loop, std::string name, std::vector<ServerAddress> addresses);
  ~MultiAddressTcpClient();
  MultiAddressTcpClient(const MultiAddressTcpClient&) = delete;
  MultiAddressTcpClient& operator=(const MultiAddressTcpClient&) = delete;

  // Owner, before connect; the connection callback is required.
  void setConnectionCallback(ConnectionCallback callback) { connectionCallback_ = std::move(callback); }
  void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  void setRetryPassCallback(RetryPassCallback callback) { retryPassCallback_ = std::move(callback); }

  // Loop thread.
  void connect();
  void retry();
  void disconnect();
  bool tlsFatalError();
  void currentAddress(std::string& host, std::string& path, uint16_t& port) const;

  // Any thread.
  void stop();
  void send(StringPiece data);

  size_t index() const { return index_; }
  bool connected() const { return connected_; }
  const std::vector<ServerAddress>& addresses() const { return addresses_; }

 private:
  void startNextClient(size_t i);
  void armFirstConnectTimeout(double seconds);
  void checkClientFirstConnectTimeout();
  void checkRetry();
  void onConnection(const TcpConnectionPtr& connection);
  void onError(const TcpConnectionPtr& connection);
  void stopClientLocked();

  EventLoop* const loop_;
  const std::string name_;
  std::vector<ServerAddress> addresses_;
  size_t index_ = 0;
  mutable std::mutex mutex_;
  std::unique_ptr<TcpClient> client_;
  bool connected_ = false;
  ConnectionCallback connectionCallback_;
  ErrorCallback errorCallback_;
  MessageCallback messageCallback_;
  RetryPassCallback retryPassCallback_;
  std::optional<TimerId> firstConnectTimer_;
  std::atomic<bool> connectWanted_{true};
  std::atomic<bool> retrying_{false};
  std::atomic<int> retryCount_{0};
  const double retryInterval_ = kRetryIntervalSeconds;
  std::optional<TimerId> retryTimer_;
};

}  // namespace mervo::net
