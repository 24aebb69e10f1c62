#pragma once

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/tcp_connection.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo::net {

class Connector;
class EventLoop;
class TlsWrapper;

namespace detail {
// Close callback for a connection whose client is gone.
void removeConnection(EventLoop* loop, const TcpConnectionPtr& connection);
// Keeps a connector alive until its posted work has run.
void removeConnector(const std::shared_ptr<Connector>& connector);
}  // namespace detail

// Joins a connector to the connections it produces, attaching TLS when
// secure. Destroy it in its loop's thread: the connector's and the
// connection's callbacks refer to the client itself.
class TcpClient {
 public:
  using RetryCallback = std::function<void()>;
  using ConnectErrorCallback = std::function<void(StatusCode)>;

  static constexpr size_t kMaxConnectionNameLength = 128;
  static constexpr double kConnectorKeepAliveSeconds = 1.0;

  TcpClient(EventLoop* loop, const Endpoint& serverAddress, std::string name, bool secure = false);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Owner, before connect.
  void setConnectionCallback(ConnectionCallback callback) { connectionCallback_ = std::move(callback); }
  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
  void setRetryCallback(RetryCallback callback) { retryCallback_ = std::move(callback); }
  // Connect errors that retrying cannot cure; without it they are retried.
  void setConnectErrorCallback(ConnectErrorCallback callback) { connectErrorCallback_ = std::move(callback); }
  // Name the server's certificate must carry (and SNI); empty checks the chain only.
  void setServerName(std::string serverName) { serverName_ = std::move(serverName); }
  // Trusted roots instead of the system's (private deployments, tests).
  void setCaFile(std::string caFile) { caFile_ = std::move(caFile); }

  // Any thread.
  void connect();
  void disconnect();
  void stop();
  void reconnect();
  TcpConnectionPtr connection() const;

  EventLoop* getLoop() const { return loop_; }
  const std::string& name() const { return name_; }
  bool secure() const { return secure_; }
  const std::shared_ptr<Connector>& connector() const { return connector_; }

 private:
  void newConnection(sockets::SocketHandle fd);
  void removeConnection(const TcpConnectionPtr& connection);
  void reconnectInLoop();

  EventLoop* const loop_;
  const std::shared_ptr<Connector> connector_;
  const std::string name_;
  ConnectionCallback connectionCallback_;
  MessageCallback messageCallback_;
  ErrorCallback errorCallback_;
  RetryCallback retryCallback_;
  ConnectErrorCallback connectErrorCallback_;
  std::atomic<bool> connect_{true};
  std::atomic<bool> reconnecting_{false};
  int nextConnId_ = 1;
  mutable std::mutex mutex_;
  TcpConnectionPtr connection_;
  const bool secure_;
  std::string serverName_;
  std::string caFile_;
  std::shared_ptr<TlsWrapper> tls_;
};

}  // namespace mervo::net
