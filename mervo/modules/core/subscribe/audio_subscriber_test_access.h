#pragma once

// A door to the audio subscriber's private state for its tests and the
// receive-path fuzz target; plain C++, no test framework.

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/remote_audio_source.h"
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
// fields must run on the room loop (AudioSubscriberFixture::onRoomLoop).
class AudioSubscriberTestAccess {
 public:
  static std::string localOffer(const AudioSubscriber& subscriber) {
    std::string text;
    if (subscriber.localOffer_) subscriber.localOffer_->Serialize(&text);
    return text;
  }
  static const sdp::RemoteMediaInfo& remoteMediaInfo(const AudioSubscriber& subscriber) {
    return subscriber.remoteMediaInfo_;
  }
  static std::string subscriptionId(const AudioSubscriber& subscriber) { return subscriber.subscriptionId_; }
  static std::shared_ptr<IceMixedTransportClient> iceTransport(AudioSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.transportMutex_);
    return subscriber.iceTransport_;
  }
  static std::shared_ptr<DtlsStream> dtlsStream(const AudioSubscriber& subscriber) { return subscriber.dtlsStream_; }
  static std::shared_ptr<AudioStream> audioStream(AudioSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.streamMutex_);
    return subscriber.stream_;
  }
  // The receive channel, empty when there is none.
  static std::optional<int> recvChannel(AudioSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.streamMutex_);
    if (!subscriber.hasRecvChannel_) return std::nullopt;
    return subscriber.recvChannel_;
  }
  static std::string remoteSourceKey(const AudioSubscriber& subscriber) { return subscriber.remoteSourceKey_; }
  static std::shared_ptr<RemoteAudioSource> remoteSource(const AudioSubscriber& subscriber) {
    return subscriber.remoteSource_;
  }
  static bool hasStatisticsTimer(const AudioSubscriber& subscriber) { return subscriber.statisticsTimer_.has_value(); }
  static bool mediaConnectionLost(AudioSubscriber& subscriber) {
    std::lock_guard<std::mutex> lock(subscriber.mediaStatusMutex_);
    return subscriber.mediaConnectionLost_;
  }
  static int32_t receivedBytes(const AudioSubscriber& subscriber) { return subscriber.receivedBytes_.load(); }
  static int32_t playedBytes(const AudioSubscriber& subscriber) { return subscriber.playedBytes_.load(); }
  static uint32_t pulledFrames(const AudioSubscriber& subscriber) { return subscriber.pulledFrames_.load(); }
  // Room loop: as a reply would have set it.
  static void setSubscriptionId(AudioSubscriber& subscriber, const std::string& id) {
    subscriber.subscriptionId_ = id;
  }

  // As the signalling thread's hops deliver them, on the room loop.
  static void subscribeReply(AudioSubscriber& subscriber, const std::string& subscriptionId, const Status& status,
                             const std::string& answer) {
    subscriber.onSubscribeStreamEndInLoop(subscriber.remoteUserId_, subscriptionId, status, answer);
  }
  static void subscribeUpdate(AudioSubscriber& subscriber, const std::string& subscriptionId, const Status& status,
                              const std::string& answer) {
    subscriber.onSubscribeStreamUpdateInLoop(subscriber.remoteUserId_, subscriptionId, status, answer);
  }
  // As the DTLS stream calls them (ICE loop).
  static void dtlsConnected(AudioSubscriber& subscriber) { subscriber.onDtlsTransportConnected(); }
  static void dtlsFailed(AudioSubscriber& subscriber) { subscriber.onDtlsTransportFailed(); }
  static void dtlsClosed(AudioSubscriber& subscriber) { subscriber.onDtlsTransportClosed(); }
  // As the ICE transport delivers a packet (ICE loop).
  static void iceData(AudioSubscriber& subscriber, const std::vector<uint8_t>& packet,
                      const net::Endpoint& sender = net::Endpoint()) {
    auto data = std::make_unique<char[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    subscriber.onIceDataReceived(std::move(data), static_cast<int32_t>(packet.size()), sender);
  }
  // As the remote source's pulling thread calls it.
  static void pull(AudioSubscriber& subscriber, uint8_t* data, int32_t length, int32_t* samplesPerChannel,
                   int32_t* channels) {
    subscriber.getFrameFromeMediaEngine(data, length, samplesPerChannel, channels);
  }
  // Room loop: as an answer would have stored them.
  static void setRemoteMediaInfo(AudioSubscriber& subscriber, const sdp::RemoteMediaInfo& info) {
    subscriber.remoteMediaInfo_ = info;
  }
  // Room loop: a client that only hears notices, handed over after
  // `subscribe` so that no request is sent.
  static void setSignallingClient(AudioSubscriber& subscriber, std::shared_ptr<crovik::CrovikStackClient> client) {
    subscriber.signallingClient_ = std::move(client);
  }
};

}  // namespace mervo::testing
