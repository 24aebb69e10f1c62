#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/transport/ice_client.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

namespace net {
class EventLoop;
}

// Which protocol a stream's ICE runs over, and whether a failed check is
// tried once more over the other one.
enum MediaTransportMode : int32_t {
  udp_only = 0,
  tcp_only = 1,
  udp_tcp = 2,  // UDP first, TCP once when it fails
  tcp_udp = 3,  // TCP first, UDP once when it fails
};

// The media transport of one published or subscribed stream: one ICE client
// at a time, over the protocol the mode picks, with the mode's one fall-back.
// Owned by a shared pointer; the owner calls `stop` before releasing it.
class IceMixedTransportClient : public std::enable_shared_from_this<IceMixedTransportClient> {
 public:
  using ConnectResultCallback = IceClient::ConnectResultCallback;
  using CompletedCallback = IceClient::CompletedCallback;
  using DisconnectedCallback = IceClient::DisconnectedCallback;
  using DataCallback = IceClient::DataCallback;

  IceMixedTransportClient(net::EventLoop* loop, MediaTransportMode mode);
  ~IceMixedTransportClient();
  IceMixedTransportClient(const IceMixedTransportClient&) = delete;
  IceMixedTransportClient& operator=(const IceMixedTransportClient&) = delete;

  // Once, before SetRemoteIceInfo.
  Status start();
  IceClient::State getState() const;
  Status stop();
  // Starts over from the mode's first protocol with a fresh ICE client.
  Status SetRemoteIceInfo(const std::string& remoteUfrag, const std::string& remotePassword,
                          const std::string& remoteIp, uint16_t remotePort, uint8_t candidateFlag);
  Status SendData(const void* data, int32_t length);

  void SetConnectResultCallback(ConnectResultCallback callback);
  void SetCompletedCallback(CompletedCallback callback);
  void SetDisconnectedCallback(DisconnectedCallback callback);
  void SetDataCallback(DataCallback callback);

  // For the offer: local credentials and socket addresses.
  std::shared_ptr<IceClient> iceClient() const;
  MediaTransportMode mode() const { return mode_; }

  static const char* TransportModeName(MediaTransportMode mode);

 private:
  // Each ICE client's events carry the generation it was installed with;
  // those of a client that has since been replaced are dropped.
  void wireLocked(const std::shared_ptr<IceClient>& client);
  bool isCurrent(uint64_t generation) const;
  void Reset();
  void StartRetryInLoop(uint64_t generation, bool udp);
  void OnIceConnectResult(uint64_t generation, IceClient::ConnectResult result);
  void OnIceCompleted(uint64_t generation);
  void OnIceDisconnected(uint64_t generation, IceClient::DisconnectedCause cause);
  void OnIceData(uint64_t generation, std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender);
  int32_t firstProtocol() const;

  template <typename Callback>
  Callback handler(const Callback& stored) const {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    return stored;
  }

  net::EventLoop* const loop_;
  const MediaTransportMode mode_;
  mutable std::mutex mutex_;
  std::shared_ptr<IceClient> iceClient_;
  // Counts replacements of `iceClient_`; changed under `mutex_`, read without
  // it on the receive path.
  std::atomic<uint64_t> generation_{0};
  std::string remoteUfrag_;
  std::string remotePassword_;
  std::string remoteIp_;
  uint16_t remotePort_ = 0;
  uint8_t candidateFlag_ = 0;

  // Set from the owner's thread, called on the loop; never called with a
  // lock held.
  mutable std::mutex handlerMutex_;
  ConnectResultCallback connectResultCallback_;
  CompletedCallback completedCallback_;
  DisconnectedCallback disconnectedCallback_;
  DataCallback dataCallback_;
};

}  // namespace mervo
