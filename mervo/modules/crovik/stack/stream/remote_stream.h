#pragma once

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/crovik/stack/subscribe/subscription.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervo {
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

class StreamUpdate;

// The live status a "stream" update carries; a group applies only when its
// has-flag is set.
struct LiveStatus {
  bool hasAudio = false;
  bool audioMuted = false;
  bool audioFloor = false;
  bool audioPaused = false;
  bool hasVideo = false;
  bool videoMuted = false;
  bool videoFloor = false;
  bool videoPaused = false;

  static LiveStatus of(const StreamUpdate& update);
};

// One stream a remote participant announced, with one subscription per
// subscribe of it, keyed by the caller's subscription number. Lives on the
// signalling loop.
class RemoteStream {
 public:
  struct Options {
    std::string roomId;
    // The room's own record of the stream, not a copy.
    mervo::StreamPtr stream;
    mervo::JsonRpcClient* rpcClient = nullptr;
    mervo::net::EventLoop* loop = nullptr;
  };

  using ResultCallback = Subscription::ResultCallback;

  explicit RemoteStream(Options options);
  ~RemoteStream();
  RemoteStream(const RemoteStream&) = delete;
  RemoteStream& operator=(const RemoteStream&) = delete;

  void updateSimulcast(const SimulcastLayerList& layers);
  void updateLiveStatus(const LiveStatus& status);
  void subscribe(const std::string& subscriptionId, int64_t subscriptionNumber, bool hasAudio, bool hasVideo,
                 SimulcastRid rid, const std::string& offerSdp, ResultCallback subscribeResult,
                 ResultCallback resubscribeResult);
  void unsubscribe(const std::string& subscriptionId, int64_t subscriptionNumber);
  void switchSimulcast(const std::string& subscriptionId, int64_t subscriptionNumber, SimulcastRid rid);
  void onConnectionLost();
  void onConnectionRecovered(bool sessionTimeout);
  void onMediaTransportDisconnected(const std::string& subscriptionId, int64_t subscriptionNumber,
                                    const std::string& newOfferSdp);

  const mervo::StreamPtr& stream() const { return stream_; }
  std::shared_ptr<Subscription> subscription(int64_t subscriptionNumber) const;
  size_t subscriptionCount() const { return subscriptions_.size(); }

 private:
  std::vector<std::shared_ptr<Subscription>> snapshot() const;

  std::string roomId_;
  mervo::StreamPtr stream_;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
  std::unordered_map<int64_t, std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace crovik
