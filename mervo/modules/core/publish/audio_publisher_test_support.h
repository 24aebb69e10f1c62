#pragma once

// Test support for the audio publisher's unit tests: the room's side on the
// fake engine (room loop on a manual clock, an ICE loop, the one-worker
// "core_cb" pool, a recording room callback) and a door to the publisher's
// private state.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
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

// Reads and drives the publisher's private parts. Readers of room-loop
// fields must run on the room loop (AudioPublisherFixture::onRoomLoop).
class AudioPublisherTestAccess {
 public:
  static std::string localOffer(const AudioPublisher& publisher) {
    std::string text;
    if (publisher.localOffer_) publisher.localOffer_->Serialize(&text);
    return text;
  }
  static const sdp::RemoteMediaInfo& remoteMediaInfo(const AudioPublisher& publisher) {
    return publisher.remoteMediaInfo_;
  }
  static std::string streamId(const AudioPublisher& publisher) { return publisher.streamId_; }
  static std::shared_ptr<IceMixedTransportClient> iceTransport(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.transportMutex_);
    return publisher.iceTransport_;
  }
  static std::shared_ptr<DtlsStream> dtlsStream(const AudioPublisher& publisher) { return publisher.dtlsStream_; }
  static std::shared_ptr<AudioStream> audioStream(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.audioStream_;
  }
  static bool hasStatisticsTimer(const AudioPublisher& publisher) { return publisher.statisticsTimer_.has_value(); }
  static bool mediaConnectionLost(const AudioPublisher& publisher) { return publisher.mediaConnectionLost_.load(); }
  static bool currentMute(const AudioPublisher& publisher) { return publisher.mute_.load(); }
  static std::shared_ptr<AudioConsumer> inputConsumer(const AudioPublisher& publisher) {
    return publisher.inputConsumer_;
  }
  static std::shared_ptr<AudioConsumer> musicConsumer(const AudioPublisher& publisher) {
    return publisher.musicConsumer_;
  }
  static std::shared_ptr<PreProcessedAudioSource> preProcessedSource(const AudioPublisher& publisher) {
    return publisher.preProcessedSource_;
  }
  static int32_t counter(const AudioPublisher& publisher, size_t index) {
    return publisher.counters_.at(index).load();
  }
  static int32_t processedFrameUseCount(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.processedFrameMutex_);
    return publisher.processedFrameUseCount_;
  }
  static bool processedFrameWanted(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.processedFrameMutex_);
    return publisher.processedFrameWanted_;
  }
  static AudioProcessConfig audioProcessConfig(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.audioProcessConfig_;
  }
  // Room loop: as a reply would have set it.
  static void setStreamId(AudioPublisher& publisher, const std::string& streamId) { publisher.streamId_ = streamId; }
  // Holds the stream lock, so that a frame on its way in waits for it.
  static std::unique_lock<std::mutex> lockStream(AudioPublisher& publisher) {
    return std::unique_lock<std::mutex>(publisher.streamMutex_);
  }
  // The publication without its engine stream, as the teardown leaves it.
  static void releaseAudioStream(AudioPublisher& publisher) {
    std::shared_ptr<AudioStream> released;
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    released = std::move(publisher.audioStream_);
  }

  // As the signalling thread's hops deliver them, on the room loop.
  static void publishReply(AudioPublisher& publisher, const std::string& streamId, const Status& status,
                           const std::string& answer) {
    publisher.onPublishStreamEndInLoop(publisher.roomId_, streamId, status, answer);
  }
  static void publishUpdate(AudioPublisher& publisher, const std::string& streamId, const Status& status,
                            const std::string& answer) {
    publisher.onPublishStreamUpdateInLoop(publisher.roomId_, streamId, status, answer);
  }
  // As the DTLS stream calls them (ICE loop).
  static void dtlsConnected(AudioPublisher& publisher) { publisher.onDtlsTransportConnected(); }
  static void dtlsFailed(AudioPublisher& publisher) { publisher.onDtlsTransportFailed(); }
  static void dtlsClosed(AudioPublisher& publisher) { publisher.onDtlsTransportClosed(); }
  // As the ICE transport delivers a packet (ICE loop).
  static void iceData(AudioPublisher& publisher, const std::vector<uint8_t>& packet) {
    auto data = std::make_unique<char[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    publisher.onIceDataReceived(std::move(data), static_cast<int32_t>(packet.size()), net::Endpoint());
  }
};

// The room's side of one or more publications. Members are declared so
// that the log capture and the clock outlive every loop and thread, and the
// destructor drops the publications on the room loop and joins every thread
// before anything they use goes.
class AudioPublisherFixture {
 public:
  static constexpr const char* kRoomId = "room-1";
  static constexpr const char* kUserId = "user-1";
  static constexpr int64_t kPublishId = 7;

  explicit AudioPublisherFixture(int logLevel = kLogDebug)
      : logs_(logLevel),
        engine_(std::make_shared<MediaEngine>()),
        callback_(std::make_shared<RecordingRoomCallback>()),
        pool_(std::make_shared<ThreadPool>("core_cb")),
        iceLoop_(std::make_unique<net::loop_test::LoopRunner>()),
        roomLoop_(std::make_unique<net::loop_test::LoopRunner>(clock_)) {
    pool_->start(1);
  }

  ~AudioPublisherFixture() { shutDown(); }

  AudioPublisherFixture(const AudioPublisherFixture&) = delete;
  AudioPublisherFixture& operator=(const AudioPublisherFixture&) = delete;

  // Drops the publications on the room loop, lets the signalling client go
  // and stops every thread; for a test that checks what happens at the end.
  // Idempotent.
  void shutDown() {
    if (roomLoop_) {
      roomLoop_->run([this] { publishers_.clear(); });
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
    if (pool_) pool_->stop();
  }

  // Starts the reference RTC signalling service and logs a signalling client
  // in to kRoomId as kUserId; configs made from then on carry the client.
  // False when the room was not entered.
  bool enterSignallingRoom() {
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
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

  // The room's record for a microphone publication without media security
  // (and without signalling before enterSignallingRoom); tests change what
  // they need.
  AudioPublisherConfig config(AudioSourceType sourceType = AudioSourceType::kMic) const {
    AudioPublisherConfig config;
    config.roomId = kRoomId;
    config.userId = kUserId;
    config.publishId = kPublishId;
    config.roomCallback = callback_;
    config.encodeParam = AudioEncParam{0, 32000, ""};
    config.mediaSecurity = false;
    config.signallingClient = signalling_;
    config.mediaEngine = engine_;
    config.callbackPool = pool_;
    config.serverAddressIsIpv4 = true;
    config.secureType = kSecureTypeOpenssl;
    config.transportPolicy = udp_only;
    config.sourceType = sourceType;
    return config;
  }

  // Made on the room loop, as the room does, and kept until shutDown or drop.
  std::shared_ptr<AudioPublisher> create(const AudioPublisherConfig& config,
                                         AudioPublisher::IceTransportFactory factory = {}) {
    std::shared_ptr<AudioPublisher> publisher;
    roomLoop_->run([&] {
      publisher = std::make_shared<AudioPublisher>(roomLoop_->loop(), iceLoop_->loop(), config, std::move(factory));
      publishers_.push_back(publisher);
    });
    return publisher;
  }
  // Releases the fixture's share on the room loop; the caller's own share
  // must be gone for the publication to end there.
  void drop(const std::shared_ptr<AudioPublisher>& publisher) {
    roomLoop_->run([&] { std::erase(publishers_, publisher); });
  }

  void publish(const std::shared_ptr<AudioPublisher>& publisher) {
    roomLoop_->run([&] { publisher->publish(); });
  }
  void unpublish(const std::shared_ptr<AudioPublisher>& publisher, bool roomExiting) {
    roomLoop_->run([&] { publisher->unpublish(roomExiting); });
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

  // An ICE transport whose start in `publish` fails: it is started once
  // already, so the publisher's start reports "IceClient has Started !!!".
  static AudioPublisher::IceTransportFactory iceTransportThatDoesNotStart() {
    return [](net::EventLoop* loop, MediaTransportMode mode) {
      auto transport = std::make_shared<IceMixedTransportClient>(loop, mode);
      transport->start();
      return transport;
    };
  }

  static ime::fake::FakeAudioStream* fakeStreamOf(AudioPublisher& publisher) {
    const std::shared_ptr<AudioStream> stream = AudioPublisherTestAccess::audioStream(publisher);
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
  std::unique_ptr<net::loop_test::LoopRunner> iceLoop_;
  std::unique_ptr<net::loop_test::LoopRunner> roomLoop_;
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::shared_ptr<crovik::CrovikStackClient> signalling_;
  // Room loop only.
  std::vector<std::shared_ptr<AudioPublisher>> publishers_;
};

}  // namespace mervo::testing
