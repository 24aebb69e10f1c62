#pragma once

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/base/string_piece.h"
#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/buffer.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mervo::net {

class EventChannel;
class EventLoop;
class TcpSocket;
class TlsWrapper;
class TcpConnection;

using TcpConnectionPtr = std::shared_ptr<TcpConnection>;
using ConnectionCallback = std::function<void(const TcpConnectionPtr&)>;
using MessageCallback = std::function<void(const TcpConnectionPtr&, Buffer*, Timestamp)>;
using ErrorCallback = std::function<void(const TcpConnectionPtr&)>;
using CloseCallback = std::function<void(const TcpConnectionPtr&)>;

// Debug line "local -> peer is UP/DOWN".
void defaultConnectionCallback(const TcpConnectionPtr& connection);
// Discards everything readable.
void defaultMessageCallback(const TcpConnectionPtr& connection, Buffer* buffer, Timestamp receiveTime);

// One established TCP connection in one loop, optionally carrying TLS.
// Callbacks always see plaintext. Created by TcpClient only.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  enum StateE { kConnecting = 0, kConnected = 1, kDisconnecting = 2, kDisconnected = 3 };
  enum TlsState { kTlsNone = 0, kTlsHandshaking = 1, kTlsEstablished = 2 };

  // Largest plaintext offered to one TLS write.
  static constexpr int kMaxTlsWriteSize = 8192;
  // Failed handshake steps after which the connection reports a fatal TLS error.
  static constexpr int64_t kTlsFatalFailures = 20;
  static constexpr int64_t kTlsWriteErrorLogEvery = 1000;
  // Bytes of a plain send copied to the output buffer between two offers
  // to a full socket.
  static constexpr size_t kDirectCopySlice = 64 * 1024;

  TcpConnection(EventLoop* loop, std::string name, sockets::SocketHandle fd, const Endpoint& localAddress,
                const Endpoint& peerAddress);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void setConnectionCallback(ConnectionCallback callback) { connectionCallback_ = std::move(callback); }
  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
  void setCloseCallback(CloseCallback callback) { closeCallback_ = std::move(callback); }
  // Loop thread, before connectEstablished.
  void setTlsWrapper(std::shared_ptr<TlsWrapper> tls);

  // Loop thread.
  void connectEstablished();
  void connectDestroyed();

  // Any thread; only while connected. Bytes are copied when posted.
  void send(const void* data, size_t length);
  void send(const StringPiece& message);
  void send(Buffer* message);
  void shutdown();
  void forceClose();
  void forceCloseWithDelay(double seconds);
  void setTcpNoDelay(bool on);
  void startRead();
  void stopRead();

  // Loop thread.
  bool tlsFatalError() const { return tlsConnectFailures_ >= kTlsFatalFailures; }
  int64_t tlsConnectFailures() const { return tlsConnectFailures_; }
  int tlsState() const { return tlsState_; }
  Buffer* inputBuffer() { return &inputBuffer_; }
  Buffer* outputBuffer() { return &outputBuffer_; }

  bool connected() const { return state() == kConnected; }
  bool disconnected() const { return state() == kDisconnected; }
  const std::string& name() const { return name_; }
  const Endpoint& localAddress() const { return localAddress_; }
  const Endpoint& peerAddress() const { return peerAddress_; }
  EventLoop* getLoop() const { return loop_; }
  StateE state() const { return static_cast<StateE>(state_.load(std::memory_order_acquire)); }
  const char* stateToString() const;

 private:
  enum class HandshakeStep { kCompleted, kWaiting, kFailed };

  void setState(StateE state) { state_.store(state, std::memory_order_release); }
  HandshakeStep tlsHandshakeStep(const char* place);
  void handleRead(Timestamp receiveTime);
  void handleWrite();
  void handleClose();
  void handleError();
  // A write failure no retry can cure: report it, then close.
  void handleWriteFailure(StatusCode status);
  void sendInLoop(const void* data, size_t length);
  // Plain write with nothing queued: sends what the socket takes and leaves
  // the rest in the output buffer. Non-zero: a failure that drops the rest.
  StatusCode sendDirect(const char* bytes, size_t length);
  void shutdownInLoop();
  void forceCloseInLoop();
  void startReadInLoop();
  void stopReadInLoop();

  EventLoop* const loop_;
  const std::string name_;
  std::atomic<int> state_{kConnecting};
  bool reading_ = false;
  std::unique_ptr<TcpSocket> socket_;
  std::shared_ptr<EventChannel> channel_;
  const Endpoint localAddress_;
  const Endpoint peerAddress_;
  ConnectionCallback connectionCallback_;
  MessageCallback messageCallback_;
  ErrorCallback errorCallback_;
  CloseCallback closeCallback_;
  Buffer inputBuffer_;
  Buffer outputBuffer_;
  int32_t tlsState_ = kTlsNone;
  std::shared_ptr<TlsWrapper> tls_;
  int64_t tlsConnectFailures_ = 0;
  int64_t tlsWriteErrors_ = 0;
};

}  // namespace mervo::net
