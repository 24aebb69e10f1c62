#include "mervo/common/foundation/net/tcp_client.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/connector.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/tls_wrapper.h"

#include <cstdio>

namespace mervo::net {

namespace detail {

void removeConnection(EventLoop* loop, const TcpConnectionPtr& connection) {
  loop->runInLoop([connection] { connection->connectDestroyed(); });
}

void removeConnector(const std::shared_ptr<Connector>&) {}

}  // namespace detail

TcpClient::TcpClient(EventLoop* loop, const Endpoint& serverAddress, std::string name, bool secure)
    : loop_(loop),
      connector_(std::make_shared<Connector>(loop, serverAddress)),
      name_(std::move(name)),
      connectionCallback_(defaultConnectionCallback),
      messageCallback_(defaultMessageCallback),
      secure_(secure) {
  connector_->setNewConnectionCallback([this](sockets::SocketHandle fd) { newConnection(fd); });
  MERVO_NET_LOG_INFO("TcpClient::TcpClient[%s] - connector %p secure: %s", name_.c_str(),
                     static_cast<void*>(connector_.get()), secure_ ? "true" : "false");
}

TcpClient::~TcpClient() {
  MERVO_NET_LOG_INFO("TcpClient::~TcpClient[%s] - connector %p", name_.c_str(), static_cast<void*>(connector_.get()));
  TcpConnectionPtr connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MERVO_NET_LOG_INFO("TcpClient::~TcpClient  conn count :%d", static_cast<int>(connection_.use_count()));
    connection = connection_;
  }
  if (connection) {
    MERVO_NET_LOG_INFO("TcpClient::~TcpClient  conn count :%d", static_cast<int>(connection.use_count()));
    EventLoop* loop = loop_;
    loop_->runInLoop([loop, connection] {
      connection->setCloseCallback([loop](const TcpConnectionPtr& closed) { detail::removeConnection(loop, closed); });
    });
    connection->forceClose();
  } else {
    connector_->stop();
    std::shared_ptr<Connector> connector = connector_;
    loop_->runAfter(kConnectorKeepAliveSeconds, [connector] { detail::removeConnector(connector); });
  }
}

void TcpClient::connect() {
  MERVO_NET_LOG_INFO("TcpClient::connect[%s] - connecting to %s", name_.c_str(),
                     connector_->serverAddress().toIpPort().c_str());
  connect_ = true;
  connector_->setRetryCallback(retryCallback_);
  connector_->setConnectErrorCallback(connectErrorCallback_);
  connector_->start();
}

void TcpClient::disconnect() {
  connect_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_) connection_->shutdown();
}

void TcpClient::stop() {
  MERVO_NET_LOG_INFO("TcpClient::stop ");
  connect_ = false;
  reconnecting_ = false;
  connector_->stop();
}

void TcpClient::reconnect() {
  if (!connect_) return;
  bool expected = false;
  if (!reconnecting_.compare_exchange_strong(expected, true)) return;
  loop_->runInLoop([this] { reconnectInLoop(); });
}

TcpConnectionPtr TcpClient::connection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_;
}

void TcpClient::newConnection(sockets::SocketHandle fd) {
  loop_->assertInLoopThread();
  Endpoint peerAddress;
  const StatusCode peerStatus = sockets::getPeerAddr(fd, &peerAddress);
  if (peerStatus != kStatusSuccess) MERVO_NET_PERROR(kLogError, peerStatus, "getPeerAddr ");
  char suffix[kMaxConnectionNameLength];
  std::snprintf(suffix, sizeof(suffix), ":%s#%d", peerAddress.toIpPort().c_str(), nextConnId_);
  ++nextConnId_;
  const std::string connectionName = (name_ + suffix).substr(0, kMaxConnectionNameLength - 1);
  Endpoint localAddress;
  const StatusCode localStatus = sockets::getLocalAddr(fd, &localAddress);
  if (localStatus != kStatusSuccess) MERVO_NET_PERROR(kLogError, localStatus, "getLocalAddr ");

  auto connection = std::make_shared<TcpConnection>(loop_, connectionName, fd, localAddress, peerAddress);
  connection->setConnectionCallback(connectionCallback_);
  connection->setMessageCallback(messageCallback_);
  connection->setErrorCallback(errorCallback_);
  connection->setCloseCallback([this](const TcpConnectionPtr& closed) { removeConnection(closed); });
  if (secure_) {
    // A wrapper that failed to initialise fails every handshake step, which
    // the connection counts and reports.
    tls_ = std::make_shared<TlsWrapper>();
    tls_->setCaFile(caFile_);
    tls_->init(serverName_);
    tls_->setFd(static_cast<int32_t>(fd));
    connection->setTlsWrapper(tls_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = connection;
  }
  connection->connectEstablished();
  reconnecting_ = false;
}

void TcpClient::removeConnection(const TcpConnectionPtr& connection) {
  loop_->assertInLoopThread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ == connection) connection_.reset();
  }
  loop_->queueInLoop([connection] { connection->connectDestroyed(); });
}

void TcpClient::reconnectInLoop() {
  if (!connect_) return;
  loop_->assertInLoopThread();
  TcpConnectionPtr previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous.swap(connection_);
  }
  if (previous) previous->forceClose();
  MERVO_NET_LOG_INFO("TcpClient::connect[%s] - Reconnecting to %s", name_.c_str(),
                     connector_->serverAddress().toIpPort().c_str());
  connector_->restart();
}

}  // namespace mervo::net
