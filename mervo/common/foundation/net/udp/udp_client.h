#pragma once

#include "mervo/common/foundation/base/status.h"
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
class UdpSocket;

// A bound UDP socket read on one loop's thread; sends from any thread.
// Held by a shared pointer.
class UdpClient : public std::enable_shared_from_this<UdpClient> {
 public:
  // The datagram's bytes (owned by the callee from then on), length, sender.
  using MessageCallback = std::function<void(std::unique_ptr<char[]>, int32_t, const Endpoint&)>;
  using ErrorCallback = std::function<void()>;

  static constexpr int32_t kMaxDatagramSize = 2048;
  static constexpr int kMaxDatagramsPerRead = 16;
  static constexpr int kSocketBufferSize = 0x100000;
  static constexpr uint16_t kMinRandomPort = 20000;
  static constexpr uint16_t kRandomPortRange = 30000;
  static constexpr uint16_t kPortStep = 10;
  static constexpr int kPortTries = 200;
  static constexpr uint64_t kRecvErrorLogEvery = 1000;

  UdpClient(EventLoop* loop, bool ipv6);
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }

  Status Start();
  Status Stop();
  // Fails once the client is stopped (or before it started).
  Status SendTo(const void* data, int32_t length, const Endpoint& destination);

  const std::string& localIp() const { return localIp_; }
  uint16_t localPort() const { return localPort_; }

  // Binds a datagram socket at port, port + 10, ... (200 tries).
  static Status createSockByPort(uint16_t port, sockets::SocketHandle* handle, bool ipv6);

 private:
  void StartInLoop();
  void StopInLoop();
  void OnData();
  void OnError();

  EventLoop* loop_;
  std::atomic<bool> stopped_{true};
  bool started_ = false;
  const bool ipv6_;
  std::unique_ptr<UdpSocket> udpSocket_;
  std::shared_ptr<EventChannel> channel_;
  std::string localIp_;
  uint16_t localPort_ = 0;
  MessageCallback messageCallback_;
  ErrorCallback errorCallback_;
  uint64_t recvErrorCount_ = 0;
};

}  // namespace mervo::net
