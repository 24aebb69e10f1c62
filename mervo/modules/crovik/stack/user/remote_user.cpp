/*
 * Tracks what another participant offers and what we have subscribed to. Streams are kept by id,
 * with a separate list for arrival order, and a subscription number maps to the id of its stream.
 * Subscribing checks the request, passes it to the RemoteStream and then records the number. Later
 * control, unsubscribe and transport calls go from number to stream id to stream, so either step
 * can come up empty and each has to be handled.
 */
#include "mervo/modules/crovik/stack/user/remote_user.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/crovik/stack/room/room_errors.h"

#include <algorithm>

namespace crovik {

// The participant must not be null: its user id is read here for the log and again by userId().
RemoteUser::RemoteUser(std::string roomId, mervo::ParticipantPtr participant, mervo::JsonRpcClient* rpcClient,
                       mervo::net::EventLoop* loop)
    : roomId_(std::move(roomId)), participant_(std::move(participant)), rpcClient_(rpcClient), loop_(loop) {
  MERVO_LOG_INFO("RemoteUser ctor[%p], id: %s", static_cast<void*>(this), participant_->userId.c_str());
}

RemoteUser::~RemoteUser() {
  MERVO_LOG_INFO("RemoteUser dtor[%p], id: %s", static_cast<void*>(this), participant_->userId.c_str());
  subscriptions_.clear();
  streamIds_.clear();
  streams_.clear();
}

void RemoteUser::addStream(const mervo::StreamPtr& stream) {
  MERVO_LOG_INFO("RemoteUser %s add stream: %s", userId().c_str(), stream->streamId.c_str());
  auto remote = std::make_shared<RemoteStream>(RemoteStream::Options{roomId_, stream, rpcClient_, loop_});
  // A repeated id keeps the stream we have; the new one is released here.
  if (streams_.emplace(stream->streamId, std::move(remote)).second) streamIds_.push_back(stream->streamId);
}

// Removes the id from both containers, which must hold the same ids. Subscription numbers that
// point at the stream stay behind until unsubscribeStream clears them.
void RemoteUser::deleteStream(const std::string& streamId) {
  MERVO_LOG_INFO("RemoteUser %s delete stream: %s", userId().c_str(), streamId.c_str());
  streams_.erase(streamId);
  auto position = std::find(streamIds_.begin(), streamIds_.end(), streamId);
  if (position != streamIds_.end()) streamIds_.erase(position);
}

void RemoteUser::updateStreamSimulcast(const std::string& streamId, const SimulcastLayerList& layers) {
  MERVO_LOG_INFO("RemoteUser %s update stream: %s simulcast", userId().c_str(), streamId.c_str());
  // An update for a stream we do not hold is logged and dropped.
  if (auto s = stream(streamId)) s->updateSimulcast(layers);
}

void RemoteUser::updateStreamLiveStatus(const std::string& streamId, const LiveStatus& status) {
  MERVO_LOG_INFO("RemoteUser %s update stream: %s live-status", userId().c_str(), streamId.c_str());
  if (auto s = stream(streamId)) s->updateLiveStatus(status);
}

void RemoteUser::subscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber,
                                 mervo::StreamKind kind, const SubscribeParams& params,
                                 ResultCallback subscribeResult, ResultCallback resubscribeResult) {
  // Captures by reference, which works because it is called only inside this function and before
  // subscribeResult is moved away. With no callback set, the failure is just logged.
  const auto fail = [&](int32_t code, const char* message) {
    MERVO_LOG_ERROR("RemoteUser %s can not subscribe %s: %s", userId().c_str(), subscriptionId.c_str(), message);
    if (subscribeResult) subscribeResult(roomId_, subscriptionId, mervo::Status(code, message), "");
  };
  // Owning the target here keeps it alive through subscribe(), even if the stream is deleted
  // meanwhile.
  const std::shared_ptr<RemoteStream> target = stream(params.streamId);
  if (!target) return fail(RoomErrors::kStreamNotFound, "stream not exist");
  bool hasAudio = false;
  bool hasVideo = false;
  SimulcastRid rid = SimulcastRid::kNone;
  switch (kind) {
    // Both kinds need a video request, since the rid comes from it; they differ only in hasAudio.
    case mervo::StreamKind::kAudioVideo:
    case mervo::StreamKind::kVideo: {
      const auto* video = dynamic_cast<const SubscribeVideoParams*>(&params);
      if (!video) return fail(RoomErrors::kInvalidParams, "invalid subscribe params");
      hasAudio = kind == mervo::StreamKind::kAudioVideo;
      hasVideo = true;
      rid = video->rid;
      break;
    }
    // Needs only the base fields, so the request's class is not checked and rid stays kNone.
    case mervo::StreamKind::kAudio:
      hasAudio = true;
      break;
    default:
      return fail(RoomErrors::kInvalidParams, "invalid subscribe kind");
  }
  target->subscribe(subscriptionId, subscriptionNumber, hasAudio, hasVideo, rid, params.sdp,
                    std::move(subscribeResult), std::move(resubscribeResult));
  // Every refusal above returns earlier, so a refused number is never recorded. A number used
  // again points to the newer stream.
  subscriptions_[subscriptionNumber] = params.streamId;
}

void RemoteUser::unsubscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber) {
  auto found = subscriptions_.find(subscriptionNumber);
  if (found == subscriptions_.end()) return;
  // The stream may have been deleted since the subscription was made. Then no request goes out,
  // but the number is still forgotten below.
  if (auto s = stream(found->second)) {
    s->unsubscribe(subscriptionId, subscriptionNumber);
  } else {
    MERVO_LOG_INFO("stream %s not exist, can not unsubscribe!", found->second.c_str());
  }
  // Erases by number, not through the iterator, so it stays correct even if the map changed during
  // the call above.
  subscriptions_.erase(subscriptionNumber);
}

void RemoteUser::subscribeControl(const std::string& subscriptionId, int64_t subscriptionNumber,
                                  SubscribeControlType type, const SubscribeControlParams& params) {
  auto found = subscriptions_.find(subscriptionNumber);
  if (found == subscriptions_.end()) {
    MERVO_LOG_INFO("subscription %s not exist, can not sub control!", subscriptionId.c_str());
    return;
  }
  auto s = stream(found->second);
  if (!s) {
    MERVO_LOG_INFO("stream %s not exist, can not sub control!", found->second.c_str());
    return;
  }
  const auto* simulcast = dynamic_cast<const SubscribeControlSimulcastParams*>(&params);
  // Both the type and the class of the parameters must say simulcast; type 5 with simulcast
  // parameters is refused.
  if (type != SubscribeControlType::kSimulcast || !simulcast) {
    MERVO_LOG_ERROR(" bad subscribe control tye");
    return;
  }
  s->switchSimulcast(subscriptionId, subscriptionNumber, simulcast->rid);
}

void RemoteUser::onConnectionLost() {
  for (const auto& s : snapshot()) s->onConnectionLost();
}

void RemoteUser::onConnectionRecovered(bool sessionTimeout) {
  for (const auto& s : snapshot()) s->onConnectionRecovered(sessionTimeout);
}

void RemoteUser::onMediaTransportDisconnected(const std::string& subscriptionId, int64_t subscriptionNumber,
                                              const std::string& newOfferSdp) {
  // Unknown numbers and deleted streams are passed over without a log.
  auto found = subscriptions_.find(subscriptionNumber);
  if (found == subscriptions_.end()) return;
  if (auto s = stream(found->second)) s->onMediaTransportDisconnected(subscriptionId, subscriptionNumber, newOfferSdp);
}

std::shared_ptr<RemoteStream> RemoteUser::stream(const std::string& streamId) const {
  auto found = streams_.find(streamId);
  return found == streams_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<RemoteStream>> RemoteUser::snapshot() const {
  std::vector<std::shared_ptr<RemoteStream>> all;
  all.reserve(streams_.size());
  // Walks the id list, so streams are visited in arrival order. at() throws if an id has no
  // stream, which is why addStream and deleteStream must change both containers together.
  for (const auto& id : streamIds_) all.push_back(streams_.at(id));
  return all;
}

}  // namespace crovik
