#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/base/string_piece.h"
#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/dns_resolver.h"
#include "mervo/common/foundation/net/tcp_connection.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/common/foundation/net/websocket_frame.h"
#include "mervo/common/foundation/net/websocket_handshake.h"
#include "mervo/common/foundation/net/websocket_transport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mervo::net {

class Buffer;
class EventLoop;
class MultiAddressTcpClient;
class TcpClient;

// Client end of one WebSocket link over TCP or TLS, to one URL or to the
// first of several that answers. It never reconnects by itself: the owner
// calls tryToReConnect. Hold it by a shared pointer; everything it hands to
// its TCP clients, the resolver and the timers is weak on it. Loop thread only.
class WebSocketClient : public WebSocketTransport, public std::enable_shared_from_this<WebSocketClient> {
 public:
  using Address = WebSocketAddress;

  enum ReadyState : int { kStateConnecting = 0, kStateOpen = 1, kStateClosing = 2, kStateClosed = 3 };
  enum HandshakeState : int {
    kHandshakeNone = 0,
    kHandshakeSent = 1,
    kHandshakeFailed = 2,
    kHandshakeDone = 3,
    kHandshakeTimedOut = 4,
  };

  static constexpr int32_t kStatusNotOpen = 670001;
  static constexpr int32_t kStatusAlreadyClosing = 670002;
  static constexpr double kHandshakeTimeoutSeconds = 4.0;
  // The upgrade reply's status line and headers, through the empty line; a
  // server that sends more is not one to talk to.
  static constexpr size_t kMaxHandshakeReplyBytes = 16 * 1024;
  static constexpr double kHeartbeatIntervalSeconds = 10.0;
  static constexpr int32_t kMaxMissedPongs = 1000000000;
  static constexpr int32_t kMaxDnsAttempts = 10;
  // Pause between two lookups of a name that did not resolve.
  static constexpr double kDnsRetryDelaySeconds = 1.0;
  static constexpr const char* kClientName = "WebSocketClient";
  // Only stored by the resolver; lookups go through the system.
  static constexpr const char* kPublicDnsServer = "8.8.8.8";

  // An empty resolve function means the system resolver.
  WebSocketClient(EventLoop* loop, std::vector<std::string> urls, double firstConnectTimeout,
                  DnsResolver::ResolveFunction resolve = {});
  ~WebSocketClient() override;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The default link of the JSON-RPC client.
  static std::shared_ptr<WebSocketTransport> create(EventLoop* loop, const std::vector<std::string>& urls,
                                                    double firstConnectTimeout);

  void setOpenCallback(OpenCallback callback) override { openCallback_ = std::move(callback); }
  void setMessageCallback(MessageCallback callback) override { messageCallback_ = std::move(callback); }
  void setErrorCallback(ErrorCallback callback) override { errorCallback_ = std::move(callback); }
  void setCloseCallback(CloseCallback callback) override { closeCallback_ = std::move(callback); }
  void setRetryCallback(RetryCallback callback) override { retryCallback_ = std::move(callback); }

  Status start() override;
  Status sendText(StringPiece text) override;
  Status sendBinary(StringPiece data);
  Status sendBinary(const std::vector<uint8_t>& data);
  Status sendMessage(int32_t opcode, StringPiece payload);
  Status close() override;
  Status tryToReConnect() override;

  const std::vector<Address>& addresses() const { return address_array_; }
  bool multiAddress() const { return multiAddress_; }
  int readyState() const { return readyState_; }
  int handshakeState() const { return handshakeState_; }

 private:
  void parseUrls();
  void connectTo(const std::string& ip);
  void startMultiAddressClient();
  void queryName();
  void onDomainNameResolved(bool success, const std::string& host, std::vector<std::string> ips);
  void onConnection(const TcpConnectionPtr& connection);
  void onMultiAddrClientConnect(bool up);
  void connectionUp(const TcpConnectionPtr& connection);
  void connectionDown();
  void sendHandshake();
  void onMessage(const TcpConnectionPtr& connection, Buffer* buffer, Timestamp receiveTime);
  bool readHandshakeReply(const TcpConnectionPtr& connection, Buffer* buffer);
  void refuseOversizedReply(Buffer* buffer);
  void dropConnection();
  void decodeFrames(Buffer* buffer);
  void checkHandshake();
  void onHeartbeat();
  void onError(const TcpConnectionPtr& connection);
  void onMultiAddrClientError();
  void closeByServer();
  void sendRaw(StringPiece bytes);
  void cancelTimer(std::optional<TimerId>& timer);

  EventLoop* const loop_;
  const std::vector<std::string> urls_;
  std::vector<Address> address_array_;
  bool multiAddress_ = false;
  int handshakeState_ = kHandshakeNone;
  int readyState_ = kStateConnecting;
  std::unique_ptr<TcpClient> tcpClient_;
  std::shared_ptr<MultiAddressTcpClient> multiAddrClient_;
  TcpConnectionPtr connection_;
  bool closeExpected_ = false;
  // close() was called: lookups still pending are dropped, they must not
  // bring the link up again (tryToReConnect clears it).
  bool closeRequested_ = false;
  std::atomic<bool> connectPending_{true};
  OpenCallback openCallback_;
  MessageCallback messageCallback_;
  ErrorCallback errorCallback_;
  CloseCallback closeCallback_;
  RetryCallback retryCallback_;
  WebSocketFrameDecoder decoder_;
  std::string handshakeKey_;
  // Reply bytes already searched for the header end, so a reply that
  // trickles in is not searched again from its start on every read.
  size_t replyScanned_ = 0;
  bool pongReceived_ = true;
  std::optional<TimerId> heartbeatTimer_;
  int32_t missedPongs_ = 0;
  const int32_t maxMissedPongs_ = kMaxMissedPongs;
  std::optional<TimerId> handshakeTimer_;
  const DnsResolver::ResolveFunction resolve_;
  std::shared_ptr<DnsResolver> dnsResolver_;
  const int32_t maxDnsAttempts_ = kMaxDnsAttempts;
  int32_t dnsAttempts_ = 0;
  const double firstConnectTimeout_;
};

}  // namespace mervo::net
