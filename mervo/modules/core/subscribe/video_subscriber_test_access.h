#pragma once

// A door to the video subscriber's private state for its tests and the
// receive-path fuzz target; plain C++, no test framework.

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// Reads and drives the subscriber's private parts. Readers of room-loop
// fields must run on the room loop (VideoSubscriberFixture::onRoomLoop).
class VideoSubscriberTestAccess {
 public:
  static std::string localOffer(const VideoSubscriber& subscriber) {
    std::string text;
    if (subscriber.localOffer_) subscriber.localOffer_->Serialize(&text);
    return text;
  }
  static const sdp::RemoteMediaInfo& remoteMediaInfo(const VideoSubscriber& subscriber) {
    return subscriber.remoteMediaInfo_;
  }
  static std::string subscriptionId(const VideoSubscriber& subscriber) { return subscriber.subscriptionId_; }
  static const VideoChannelConfig& recvConfig(const VideoSubscriber& subscriber) { return subscriber.recvConfig_; }
  static std::shared_ptr<IceMixedTransportClient> iceTransport(VideoSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.transportMutex_);
    return subscriber.iceTransport_;
  }
  static std::shared_ptr<DtlsStream> dtlsStream(const VideoSubscriber& subscriber) { return subscriber.dtlsStream_; }
  static VideoStream* videoStream(VideoSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.streamMutex_);
    return subscriber.stream_.get();
  }
  // The receive channel, empty when there is none.
  static std::optional<int> recvChannel(VideoSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.streamMutex_);
    if (!subscriber.hasRecvChannel_) return std::nullopt;
    return subscriber.recvChannel_;
  }
  static std::string remoteSourceKey(const VideoSubscriber& subscriber) { return subscriber.remoteSourceKey_; }
  static std::shared_ptr<RemoteVideoSource> remoteSource(const VideoSubscriber& subscriber) {
    return subscriber.remoteSource_;
  }
  // What the registry holds under the subscription's key.
  static std::shared_ptr<RemoteVideoSource> registeredSource(const VideoSubscriber& subscriber) {
    return MediaRegistry::GetInstance().getRemoteVideoSource(subscriber.remoteSourceKey_);
  }
  static bool hasStatisticsTimer(const VideoSubscriber& subscriber) { return subscriber.statisticsTimer_.has_value(); }
  static bool mediaConnectionLost(VideoSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.mediaStatusMutex_);
    return subscriber.mediaConnectionLost_;
  }
  static int32_t receivedBytes(const VideoSubscriber& subscriber) { return subscriber.receivedBytes_.load(); }
  static int32_t renderedBytes(const VideoSubscriber& subscriber) { return subscriber.renderedBytes_.load(); }
  static uint32_t renderedFrames(const VideoSubscriber& subscriber) { return subscriber.renderedFrames_.load(); }
  static void setSubscriptionId(VideoSubscriber& subscriber, const std::string& id) {
    subscriber.subscriptionId_ = id;
  }

  // As the signalling thread's hops deliver them, on the room loop.
  static void subscribeReply(VideoSubscriber& subscriber, const std::string& subscriptionId, const Status& status,
                             const std::string& answer) {
    subscriber.onSubscribeStreamEndInLoop(subscriber.remoteUserId_, subscriptionId, status, answer);
  }
  static void subscribeUpdate(VideoSubscriber& subscriber, const std::string& subscriptionId, const Status& status,
                              const std::string& answer) {
    subscriber.onSubscribeStreamUpdateInLoop(subscriber.remoteUserId_, subscriptionId, status, answer);
  }
  // As the DTLS stream calls them (ICE loop).
  static void dtlsConnected(VideoSubscriber& subscriber) { subscriber.onDtlsTransportConnected(); }
  static void dtlsFailed(VideoSubscriber& subscriber) { subscriber.onDtlsTransportFailed(); }
  static void dtlsClosed(VideoSubscriber& subscriber) { subscriber.onDtlsTransportClosed(); }
  // As the ICE transport delivers a packet (ICE loop).
  static void iceData(VideoSubscriber& subscriber, const std::vector<uint8_t>& packet,
                      const net::Endpoint& sender = net::Endpoint()) {
    auto data = std::make_unique<char[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    subscriber.onIceDataReceived(std::move(data), static_cast<int32_t>(packet.size()), sender);
  }
  // The room loop's look at a pending key-frame request repeat, at a given
  // steady-clock time in milliseconds (room loop).
  static void keyFrameRepeatDue(VideoSubscriber& subscriber, int64_t nowMs) {
    subscriber.onKeyFrameRequestRepeatDue(nowMs);
  }
  // As the engine's render function calls it (a decoding thread).
  static void decodedFrame(VideoSubscriber& subscriber, const uint8_t* data, int width, int height, int size,
                           VideoStream::FrameType type) {
    subscriber.onDecodedFrameNeedRender(data, width, height, size, type);
  }
  static void setRemoteMediaInfo(VideoSubscriber& subscriber, const sdp::RemoteMediaInfo& info) {
    subscriber.remoteMediaInfo_ = info;
  }
  // Room loop: a client that only hears notices, handed over after
  // `subscribe` so that no request is sent.
  static void setSignallingClient(VideoSubscriber& subscriber, std::shared_ptr<crovik::CrovikStackClient> client) {
    subscriber.signallingClient_ = std::move(client);
  }
};

}  // namespace mervo::testing
