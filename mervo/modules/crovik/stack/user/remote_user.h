#pragma once

#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/crovik/stack/stream/remote_stream.h"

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

// One other participant of the room: its announced streams by stream id and
// which stream each of our subscriptions belongs to. Lives on the signalling
// loop.
class RemoteUser {
 public:
  using ResultCallback = RemoteStream::ResultCallback;

  RemoteUser(std::string roomId, mervo::ParticipantPtr participant, mervo::JsonRpcClient* rpcClient,
             mervo::net::EventLoop* loop);
  ~RemoteUser();
  RemoteUser(const RemoteUser&) = delete;
  RemoteUser& operator=(const RemoteUser&) = delete;

  void addStream(const mervo::StreamPtr& stream);
  void deleteStream(const std::string& streamId);
  void updateStreamSimulcast(const std::string& streamId, const SimulcastLayerList& layers);
  void updateStreamLiveStatus(const std::string& streamId, const LiveStatus& status);
  // A stream this user does not have, an unknown kind or a description that
  // does not match it is answered through subscribeResult at once.
  void subscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber, mervo::StreamKind kind,
                       const SubscribeParams& params, ResultCallback subscribeResult,
                       ResultCallback resubscribeResult);
  void unsubscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber);
  void subscribeControl(const std::string& subscriptionId, int64_t subscriptionNumber, SubscribeControlType type,
                        const SubscribeControlParams& params);
  void onConnectionLost();
  void onConnectionRecovered(bool sessionTimeout);
  void onMediaTransportDisconnected(const std::string& subscriptionId, int64_t subscriptionNumber,
                                    const std::string& newOfferSdp);

  const std::vector<std::string>& streamIds() const { return streamIds_; }
  const std::string& userId() const { return participant_->userId; }
  const mervo::ParticipantPtr& participant() const { return participant_; }
  std::shared_ptr<RemoteStream> stream(const std::string& streamId) const;
  bool hasSubscription(int64_t subscriptionNumber) const { return subscriptions_.contains(subscriptionNumber); }

 private:
  std::vector<std::shared_ptr<RemoteStream>> snapshot() const;

  std::string roomId_;
  mervo::ParticipantPtr participant_;
  std::unordered_map<std::string, std::shared_ptr<RemoteStream>> streams_;
  std::vector<std::string> streamIds_;
  std::unordered_map<int64_t, std::string> subscriptions_;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
};

}  // namespace crovik
