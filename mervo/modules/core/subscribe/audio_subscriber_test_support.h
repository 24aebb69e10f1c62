#pragma once

// Test support for the audio subscriber's unit tests: the room's side on the
// fake engine (room loop on a manual clock, an ICE loop, the one-worker
// "core_cb" pool, a recording room callback, optionally the reference
// signalling service) and a door to the subscriber's private state.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "tests/support/reference_server.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
    return subscriber.audioStream_;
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

// The room's side of one or more audio subscriptions.
class AudioSubscriberFixture : public SubscriberFixture<AudioSubscriber> {
 public:
  using SubscriberFixture::SubscriberFixture;

  // The room's record for a microphone subscription without media security
  // (and without signalling before enterSignallingRoom); tests change what
  // they need.
  AudioSubscriberConfig config(AudioSourceType sourceType = AudioSourceType::kMic) const {
    AudioSubscriberConfig config;
    config.roomId = kRoomId;
    config.localUserId = kUserId;
    config.remoteUserId = kRemoteUserId;
    config.streamId = kStreamId;
    config.subscribeId = kSubscribeId;
    config.mediaSecurity = false;
    config.roomCallback = callback_;
    config.signallingClient = signalling_;
    config.mediaEngine = engine_;
    config.callbackPool = pool_;
    config.serverAddressIsIpv4 = true;
    config.secureType = 1;
    config.transportPolicy = udp_only;
    config.sourceType = sourceType;
    return config;
  }

  static ime::fake::FakeAudioStream* fakeStreamOf(AudioSubscriber& subscriber) {
    const std::shared_ptr<AudioStream> stream = AudioSubscriberTestAccess::audioStream(subscriber);
    return stream ? dynamic_cast<ime::fake::FakeAudioStream*>(stream->engineStream().get()) : nullptr;
  }
};

}  // namespace mervo::testing
