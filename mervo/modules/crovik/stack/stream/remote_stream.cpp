/*
 * Applies updates to the shared description of a remote stream and runs the subscriptions made to
 * it. subscribe builds a Subscription from the description's user and stream ids, starts it and
 * files it under its number; later calls find it by that number and do nothing when it is not
 * held. Connection events go to every subscription held at that moment. Only a call to unsubscribe
 * asks a subscription to end itself before it is let go.
 */
#include "mervo/modules/crovik/stack/stream/remote_stream.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"

namespace crovik {

// The braces fill LiveStatus by position, so this order must match its field order: flag, muted,
// floor, paused for audio, then the same four for video. All eight are bool, so a swapped pair
// would still compile.
LiveStatus LiveStatus::of(const StreamUpdate& update) {
  return {update.hasAudio, update.audioMuted, update.audioFloor, update.audioPaused,
          update.hasVideo, update.videoMuted, update.videoFloor, update.videoPaused};
}

RemoteStream::RemoteStream(Options options)
    : roomId_(std::move(options.roomId)),
      stream_(std::move(options.stream)),
      rpcClient_(options.rpcClient),
      loop_(options.loop) {
  subscriptions_.max_load_factor(1.0f);
  MERVO_LOG_INFO("RemoteStream ctor[%p], id: %s", static_cast<void*>(this), stream_->streamId.c_str());
}

RemoteStream::~RemoteStream() {
  MERVO_LOG_INFO("RemoteStream dtor[%p], id: %s", static_cast<void*>(this), stream_->streamId.c_str());
  // Released without "unsubscribe": only unsubscribe tells the server.
  subscriptions_.clear();
}

void RemoteStream::updateSimulcast(const SimulcastLayerList& layers) {
  // The description is shared, so a caller may pass its own layer list back in; there is nothing
  // to copy then.
  if (&layers == &stream_->simulcastLayers) return;
  stream_->simulcastLayers = layers;
}

void RemoteStream::updateLiveStatus(const LiveStatus& status) {
  // With the flag false the three values are ignored even if set, so a video-only update leaves
  // the audio state alone. The flags themselves are not written to the description.
  if (status.hasAudio) {
    stream_->audioMuted = status.audioMuted;
    stream_->audioFloor = status.audioFloor;
    stream_->audioPaused = status.audioPaused;
  }
  if (status.hasVideo) {
    stream_->videoMuted = status.videoMuted;
    stream_->videoFloor = status.videoFloor;
    stream_->videoPaused = status.videoPaused;
  }
}

void RemoteStream::subscribe(const std::string& subscriptionId, int64_t subscriptionNumber, bool hasAudio,
                             bool hasVideo, SimulcastRid rid, const std::string& offerSdp,
                             ResultCallback subscribeResult, ResultCallback resubscribeResult) {
  MERVO_LOG_INFO("Subscribe stream: %s, sub_id:%s[%lld]", stream_->streamId.c_str(), subscriptionId.c_str(),
                 static_cast<long long>(subscriptionNumber));
  Subscription::Options options;
  options.roomId = roomId_;
  options.userId = stream_->userId;
  options.subscriptionId = subscriptionId;
  options.subscriptionNumber = subscriptionNumber;
  options.offerSdp = offerSdp;
  options.hasAudio = hasAudio;
  // Audio and video come from the same stream, so both ids are equal, and they are filled in even
  // when hasAudio or hasVideo is false.
  options.audioStreamId = stream_->streamId;
  options.hasVideo = hasVideo;
  options.videoStreamId = stream_->streamId;
  options.rid = rid;
  options.rpcClient = rpcClient_;
  options.loop = loop_;
  auto subscription = std::make_shared<Subscription>(std::move(options));
  // The callbacks are in place before subscribe runs, so a result cannot arrive ahead of them.
  subscription->subscribeResultCallback = std::move(subscribeResult);
  subscription->resubscribeResultCallback = std::move(resubscribeResult);
  subscription->subscribe();
  // Assignment replaces an entry with the same number: subscribing twice as 1 leaves one entry,
  // and the map lets the earlier subscription go without an unsubscribe request.
  subscriptions_[subscriptionNumber] = std::move(subscription);
}

void RemoteStream::unsubscribe(const std::string& subscriptionId, int64_t subscriptionNumber) {
  MERVO_LOG_INFO("Unsubscribe stream: %s, subid:%s[%lld]", stream_->streamId.c_str(), subscriptionId.c_str(),
                 static_cast<long long>(subscriptionNumber));
  auto found = subscriptions_.find(subscriptionNumber);
  // An unknown or already removed number is ignored. The string id serves only the log line above;
  // the number alone decides.
  if (found == subscriptions_.end()) return;
  found->second->unsubscribe();
  subscriptions_.erase(found);
}

void RemoteStream::switchSimulcast(const std::string&, int64_t subscriptionNumber, SimulcastRid rid) {
  MERVO_LOG_INFO("Switch simulcast stream: %s", stream_->streamId.c_str());
  auto found = subscriptions_.find(subscriptionNumber);
  if (found != subscriptions_.end()) found->second->subscribeControl(rid);
}

// A subscription's result callback may change the map; visit a copy.
std::vector<std::shared_ptr<Subscription>> RemoteStream::snapshot() const {
  // The copied pointers also keep each subscription alive during the visit, even if a callback
  // removes it from the map. One added meanwhile is not in the copy and misses that event.
  std::vector<std::shared_ptr<Subscription>> all;
  all.reserve(subscriptions_.size());
  for (const auto& entry : subscriptions_) all.push_back(entry.second);
  return all;
}

void RemoteStream::onConnectionLost() {
  for (const auto& subscription : snapshot()) subscription->onConnectionLost();
}

void RemoteStream::onConnectionRecovered(bool sessionTimeout) {
  for (const auto& subscription : snapshot()) subscription->onConnectionRecovered(sessionTimeout);
}

void RemoteStream::onMediaTransportDisconnected(const std::string&, int64_t subscriptionNumber,
                                                const std::string& newOfferSdp) {
  auto found = subscriptions_.find(subscriptionNumber);
  if (found != subscriptions_.end()) found->second->onMediaTransportDisconnected(newOfferSdp);
}

std::shared_ptr<Subscription> RemoteStream::subscription(int64_t subscriptionNumber) const {
  auto found = subscriptions_.find(subscriptionNumber);
  // Null when the number is not held; otherwise the caller shares ownership and can keep the
  // subscription alive past its removal.
  return found == subscriptions_.end() ? nullptr : found->second;
}

}  // namespace crovik
