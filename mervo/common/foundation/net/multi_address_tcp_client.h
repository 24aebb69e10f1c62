#pragma once

#include "mervo/common/foundation/base/string_piece.h"
#include "mervo/common/foundation/net/dns_resolver.h"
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
// fixed cycle. Host names are resolved on the resolver's workers, so the loop
// never waits for a lookup; the record's time-out covers lookup and connect.
// Hold it by a shared pointer: its TcpClient, resolver and timer callbacks are
// weak on it.
class MultiAddressTcpClient : public std::enable_shared_from_this<MultiAddressTcpClient> {
 public:
  using ConnectionCallback = std::function<void(bool up)>;
  using ErrorCallback = std::function<void()>;
  using RetryPassCallback = std::function<void()>;

  static constexpr double kRetryIntervalSeconds = 10.0;
  static constexpr const char* kClientName = "WebSocketClient";
  // Only stored by the resolver; lookups go through the system.
  static constexpr const char* kDnsServer = "8.8.8.8";

  // An empty resolve function means the system resolver.
  MultiAddressTcpClient(EventLoop* loop, std::string name, std::vector<ServerAddress> addresses,
                        DnsResolver::ResolveFunction resolve = {});
  ~MultiAddressTcpClient();
  MultiAddressTcpClient(const MultiAddressTcpClient&) = delete;
  MultiAddressTcpClient& operator=(const MultiAddressTcpClient&) = delete;

  // Owner, before connect; the connection callback is required.
  void setConnectionCallback(ConnectionCallback callback) { connectionCallback_ = std::move(callback); }
  void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  void setRetryPassCallback(RetryPassCallback callback) { retryPassCallback_ = std::move(callback); }
  // Trusted roots for the secure records instead of the system's.
  void setCaFile(std::string caFile) { caFile_ = std::move(caFile); }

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
  void onNameResolved(uint64_t attempt, size_t i, bool success, std::vector<std::string> ips);
  void connectRecord(size_t i, bool armTimeout = true);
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
  std::string caFile_;
  const std::shared_ptr<DnsResolver> resolver_;
  // Bumped by every startNextClient: a lookup answer for an older attempt
  // only stores the address, it no longer connects.
  uint64_t attempt_ = 0;
};

}  // namespace mervo::net
