/*
 * Runs the client half of an ICE handshake over UDP or TCP and then carries packets on the same
 * path. The owner calls `Start`, reads the local credentials and addresses to pass to the server,
 * gives the server's with `SetRemoteIceInfo`, and ends with `Stop`; a second `Start`, or remote
 * info or a stop before the first, is refused with `kStatusStateError`. Results come back through
 * the callbacks on the event loop's thread, so the owner's calls and the loop's work meet in the
 * state under `mutex_`.
 */
#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/ice_binding.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mervo {

namespace net {
class EventLoop;
class TcpClient;
class TcpConnection;
class UdpClient;
}  // namespace net

class LengthHeaderCodec;

class IceHeartbeat;

// Client end of one ICE connection to a media server: sends Binding requests
// to the one remote address until an authenticated success response comes
// back, then carries the owner's packets and keeps the path alive. Owned by a
// shared pointer; the owner must `Stop` a started client before dropping it.
class IceClient : public std::enable_shared_from_this<IceClient> {
 public:
  // Numbering starts at 1, so a zeroed value matches no state.
  enum State : int32_t {
    kIceNew = 1,
    kIceStarting = 2,
    kIceStarted = 3,
    kIceConnecting = 4,
    kIceConnected = 5,  // never entered; owners treat it like kIceCompleted
    kIceCompleted = 6,
    kIceFailed = 7,
    kIceStopping = 8,
    kIceStopped = 9,
  };
  enum class ConnectResult : int32_t { kSuccess = 0, kTimeout = 1 };
  enum class DisconnectedCause : int32_t { kTimeout = 0, kSocketError = 1 };

  // Port 0 means there is no local address; the getter of the family that the client has let go
  // returns that after completion.
  struct LocalAddr {
    std::string ip;
    uint16_t port = 0;
  };

  using ConnectResultCallback = std::function<void(ConnectResult)>;
  using CompletedCallback = std::function<void()>;
  using DisconnectedCallback = std::function<void(DisconnectedCause)>;
  // Bytes (owned by the callee from then on), length, sender.
  using DataCallback = std::function<void(std::unique_ptr<char[]>, int32_t, const net::Endpoint&)>;

  static constexpr int32_t kStatusUdpStartError = 70011;
  static constexpr int32_t kStatusStateError = 70013;
  // Taken from the schedule itself, so the client's limit and the send times cannot drift apart.
  static constexpr int32_t kMaxRetransmissions = IceRetransmitSchedule::kMaxRetransmissions;
  static constexpr uint64_t kSendRefusalLogEvery = 5000;
  static constexpr int64_t kHeartbeatFailureLogEvery = 1000;
  static constexpr uint64_t kForeignPacketLogEvery = 1000;
  // The two limits follow one another instead of sharing one budget: a connect that takes 5 s
  // leaves the handshake its full 15 s, so the time-out comes 20 s after the start.
  static constexpr double kTcpConnectTimeoutSeconds = 15.0;
  static constexpr double kTcpHandshakeTimeoutSeconds = 15.0;

  // `loop` is borrowed as a plain pointer and must outlive the client; `protocol` is fixed for the
  // client's life.
  IceClient(net::EventLoop* loop, int32_t protocol);
  ~IceClient();
  IceClient(const IceClient&) = delete;
  IceClient& operator=(const IceClient&) = delete;

  Status Start();
  // Set the callbacks before this call, because the handshake it starts can report from the loop's
  // thread at once.
  Status SetRemoteIceInfo(const std::string& remoteUfrag, const std::string& remotePassword,
                          const std::string& remoteIp, uint16_t remotePort);
  // An ok status is no proof of sending: a client in `kIceFailed` returns ok and drops the packet.
  // Over TCP, a packet longer than a frame can hold gives an error.
  Status SendData(const void* data, int32_t length);
  // From another thread this only moves the state to `kIceStopping` and leaves the teardown to the
  // loop, which sets `kIceStopped`. Stopping a stopped client is accepted and runs the teardown
  // again.
  Status Stop();

  // Filled from construction on, so it can be read before `Start`; the reference is good only
  // while the client lives.
  const std::string& getLocalUfrag() const { return localUfrag_; }
  const std::string& getLocalPassword() const { return localPassword_; }
  // Read after Start and before SetRemoteIceInfo.
  LocalAddr getLocalV4Addr() const;
  LocalAddr getLocalV6Addr() const;

  void SetConnectResultCallback(ConnectResultCallback callback);
  void SetCompletedCallback(CompletedCallback callback);
  void SetDisconnectedCallback(DisconnectedCallback callback);
  void SetDataCallback(DataCallback callback);

  static const char* GetProtocolString(int32_t protocol) { return IceProtocolString(protocol); }

  int32_t protocol() const { return protocol_; }
  State state() const;

 private:
  std::shared_ptr<net::UdpClient> makeUdpClient(bool ipv6);
  void SendBindingRequest();
  void StartRetransmitTimerInLoop();
  void RetransmitReuqest();
  void buildTcpClientInLoop();
  void StartTcpConnectionTimerInLoop();
  void OnTcpConnectTimeout();
  void StartTcpHandshakeTimer();
  void OnTcpHandshakeTimeout();
  void OnTcpConnection(const std::shared_ptr<net::TcpConnection>& connection);
  void OnTcpError(const std::shared_ptr<net::TcpConnection>& connection);
  void OnTcpRetryConnect();
  void dropTcp();
  void OnMessage(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender);
  void ProcessStunPacket(StunPacket& packet);
  void SendHeartbeatPacket();
  void OnHeartbeatTimeout();
  void OnError();
  void StopInLoop();
  void cancelTimerLocked(std::optional<net::TimerId>& timer);
  bool isFromRemoteLocked(const net::Endpoint& sender) const;

  template <typename Callback>
  Callback callback(const Callback& stored) const {
    // The copy is made under the lock but called after it is released, so a callback may set
    // callbacks itself, and replacing one does not destroy a function that is still running.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return stored;
  }

  net::EventLoop* loop_;
  mutable std::mutex mutex_;
  State state_ = kIceNew;
  std::shared_ptr<net::UdpClient> udpClient_;
  // Constant, so it can be read from either thread without `mutex_`.
  const int32_t protocol_;
  bool remoteIsIpv6_ = false;
  std::shared_ptr<net::UdpClient> udpV4Client_;
  std::shared_ptr<net::UdpClient> udpV6Client_;
  std::string localUfrag_;
  std::string localPassword_;
  std::string remoteUfrag_;
  std::string remotePassword_;
  std::string remoteIp_;
  uint16_t remotePort_ = 0;
  std::optional<net::Endpoint> remoteEndpoint_;
  std::shared_ptr<net::TcpClient> tcpClient_;
  std::shared_ptr<net::TcpConnection> tcpConnection_;
  std::shared_ptr<LengthHeaderCodec> codec_;

  // Set from the owner's thread, called on the loop; never called with
  // `mutex_` held.
  mutable std::mutex callbackMutex_;
  ConnectResultCallback connectResultCallback_;
  CompletedCallback completedCallback_;
  DisconnectedCallback disconnectedCallback_;
  DataCallback dataCallback_;

  IceTransactionId transactionId_;
  std::optional<net::TimerId> retransmitTimer_;
  std::optional<net::TimerId> tcpConnectTimer_;
  std::optional<net::TimerId> tcpHandshakeTimer_;
  const int32_t maxRetransmissions_ = kMaxRetransmissions;
  int32_t retransmissionCount_ = 0;
  uint8_t request_[IceBindingRequest::kBufferSize] = {};
  int32_t requestLength_ = 0;
  std::shared_ptr<IceHeartbeat> heartbeat_;
  // Builds requests under `mutex_`; parses received messages on the loop.
  Crypto crypto_;
  Crypto receiveCrypto_;
  int64_t heartbeatSendFailures_ = 0;
  uint64_t foreignPackets_ = 0;

  // Shared by all clients, so no single client's `mutex_` could guard it; hence the atomic.
  static std::atomic<uint64_t> sendRefusals_;
};

}  // namespace mervo
