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

// The room's side of one or more subscriptions. Members are declared so
// that the log capture and the clock outlive every loop and thread, and the
// destructor drops the subscriptions on the room loop and joins every thread
// before anything they use goes.
class AudioSubscriberFixture {
 public:
  static constexpr const char* kRoomId = "room-1";
  static constexpr const char* kUserId = "user-1";
  static constexpr const char* kRemoteUserId = "user-2";
  static constexpr const char* kStreamId = "stream-2";
  static constexpr int64_t kSubscribeId = 9;

  explicit AudioSubscriberFixture(int logLevel = kLogDebug)
      : logs_(logLevel),
        engine_(std::make_shared<MediaEngine>()),
        callback_(std::make_shared<RecordingRoomCallback>()),
        pool_(std::make_shared<ThreadPool>("core_cb")),
        iceLoop_(std::make_unique<net::loop_test::LoopRunner>()),
        roomLoop_(std::make_unique<net::loop_test::LoopRunner>(clock_)) {
    pool_->start(1);
  }

  ~AudioSubscriberFixture() { shutDown(); }

  AudioSubscriberFixture(const AudioSubscriberFixture&) = delete;
  AudioSubscriberFixture& operator=(const AudioSubscriberFixture&) = delete;

  // Drops the subscriptions on the room loop, lets the signalling client go
  // and stops every thread. Idempotent.
  void shutDown() {
    if (roomLoop_) {
      roomLoop_->run([this] { subscribers_.clear(); });
      drainReports();
    }
    if (signalling_) {
      signalling_->deinit();
      // Ours must be the last share, so the client ends here and not on its
      // own loop (whose thread it joins).
      net::loop_test::waitUntil([this] { return signalling_.use_count() == 1; });
      signalling_.reset();
    }
    roomLoop_.reset();
    iceLoop_.reset();
    // The pool's stop is not idempotent: a second one logs an exception.
    if (pool_ && !poolStopped_) pool_->stop();
    poolStopped_ = true;
  }

  // Starts the reference RTC signalling service and logs a signalling client
  // in to kRoomId as kUserId; configs made from then on carry the client.
  // False when the room was not entered.
  bool enterSignallingRoom(const std::vector<std::string>& serverArguments = {}) {
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py", serverArguments);
    signalling_ = std::make_shared<crovik::CrovikStackClient>("app-1");
    signalling_->init();
    auto entered = std::make_shared<std::atomic<int32_t>>(1);
    crovik::RoomCallback callbacks;
    callbacks.onEnterRoom = [entered](const std::string&, const Status& status, const std::string&, int32_t) {
      entered->store(status.code());
    };
    signalling_->enterRoom(kUserId, kRoomId, 1, "", {true, true, true, true, false}, "{}",
                           {"native", "2.0.1", "Linux", "6.1", "wifi", "isp", "loc", true, false, "dtls"},
                           {"ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik"}, callbacks);
    return net::loop_test::waitUntil([&] { return entered->load() == 0; });
  }
  testsupport::ReferenceServer& server() { return *server_; }
  const std::shared_ptr<crovik::CrovikStackClient>& signalling() const { return signalling_; }
  // The requests of that method the service received, in order.
  nlohmann::json requestsOf(const std::string& method) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& message : server_->call("GET", "messages"))
      if (message.value("kind", "") == "request" && message.value("method", "") == method) out.push_back(message);
    return out;
  }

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

  // Made on the room loop, as the room does, and kept until shutDown or drop.
  std::shared_ptr<AudioSubscriber> create(const AudioSubscriberConfig& config,
                                          AudioSubscriber::IceTransportFactory factory = {}) {
    std::shared_ptr<AudioSubscriber> subscriber;
    roomLoop_->run([&] {
      subscriber = std::make_shared<AudioSubscriber>(roomLoop_->loop(), iceLoop_->loop(), config, std::move(factory));
      subscribers_.push_back(subscriber);
    });
    return subscriber;
  }
  // Releases the fixture's share on the room loop; the caller's own share
  // must be gone for the subscription to end there.
  void drop(const std::shared_ptr<AudioSubscriber>& subscriber) {
    roomLoop_->run([&] { std::erase(subscribers_, subscriber); });
  }

  void subscribe(const std::shared_ptr<AudioSubscriber>& subscriber) {
    roomLoop_->run([&] { subscriber->subscribe(); });
  }
  void unsubscribe(const std::shared_ptr<AudioSubscriber>& subscriber, bool localOnly) {
    roomLoop_->run([&] { subscriber->unsubscribe(localOnly); });
  }
  // Runs the task on the room loop and waits for it.
  void onRoomLoop(std::function<void()> task) { roomLoop_->run(std::move(task)); }
  void onIceLoop(std::function<void()> task) { iceLoop_->run(std::move(task)); }

  // Moves the room loop's clock on, lets its due timers run and waits for
  // the reports they posted.
  void advanceMs(int64_t ms) {
    clock_.advanceMs(ms);
    roomLoop_->run([] {});
    roomLoop_->run([] {});
    drainReports();
  }
  // Waits for what the room loop and the pool have been given so far.
  bool drainReports() {
    if (roomLoop_) roomLoop_->run([] {});
    return drainPool(*pool_);
  }

  // An ICE transport whose start in `subscribe` fails: it is started once
  // already, so the second start is refused.
  static AudioSubscriber::IceTransportFactory iceTransportThatDoesNotStart() {
    return [](net::EventLoop* loop, MediaTransportMode mode) {
      auto transport = std::make_shared<IceMixedTransportClient>(loop, mode);
      transport->start();
      return transport;
    };
  }

  static ime::fake::FakeAudioStream* fakeStreamOf(AudioSubscriber& subscriber) {
    const std::shared_ptr<AudioStream> stream = AudioSubscriberTestAccess::audioStream(subscriber);
    return stream ? dynamic_cast<ime::fake::FakeAudioStream*>(stream->engineStream().get()) : nullptr;
  }

  ManualClock& clock() { return clock_; }
  net::EventLoop* roomLoop() const { return roomLoop_->loop(); }
  net::EventLoop* iceLoop() const { return iceLoop_->loop(); }
  const std::shared_ptr<MediaEngine>& engine() const { return engine_; }
  RecordingRoomCallback& callback() { return *callback_; }
  const std::shared_ptr<RecordingRoomCallback>& callbackShared() const { return callback_; }
  const std::shared_ptr<ThreadPool>& pool() const { return pool_; }
  net::loop_test::LogCapture& logs() { return logs_; }

 private:
  net::loop_test::LogCapture logs_;
  ManualClock clock_{1000000};
  std::shared_ptr<MediaEngine> engine_;
  std::shared_ptr<RecordingRoomCallback> callback_;
  std::shared_ptr<ThreadPool> pool_;
  bool poolStopped_ = false;
  std::unique_ptr<net::loop_test::LoopRunner> iceLoop_;
  std::unique_ptr<net::loop_test::LoopRunner> roomLoop_;
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::shared_ptr<crovik::CrovikStackClient> signalling_;
  // Room loop only.
  std::vector<std::shared_ptr<AudioSubscriber>> subscribers_;
};

}  // namespace mervo::testing
