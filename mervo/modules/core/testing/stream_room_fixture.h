#pragma once

// The room's side of publications or subscriptions on the fake engine, for
// the publishers' and subscribers' unit tests: a room loop on a manual
// clock, an ICE loop, the one-worker "core_cb" pool, a recording room
// callback and, on demand, a signalling client logged in to the reference
// RTC service. Each side's fixture adds how its streams start and end and
// the room's record for them.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/reference_server.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// Members are declared so that the log capture and the clock outlive every
// loop and thread, and the destructor drops the streams on the room loop and
// joins every thread before anything they use goes.
template <typename Stream>
class StreamRoomFixture {
 public:
  static constexpr const char* kRoomId = "room-1";
  static constexpr const char* kUserId = "user-1";

  explicit StreamRoomFixture(int logLevel = kLogDebug)
      : logs_(logLevel),
        engine_(std::make_shared<MediaEngine>()),
        callback_(std::make_shared<RecordingRoomCallback>()),
        pool_(std::make_shared<ThreadPool>("core_cb")),
        iceLoop_(std::make_unique<net::loop_test::LoopRunner>()),
        roomLoop_(std::make_unique<net::loop_test::LoopRunner>(clock_)) {
    pool_->start(1);
  }

  ~StreamRoomFixture() { shutDown(); }

  StreamRoomFixture(const StreamRoomFixture&) = delete;
  StreamRoomFixture& operator=(const StreamRoomFixture&) = delete;

  // Drops the streams on the room loop, lets the signalling client go and
  // stops every thread; for a test that checks what happens at the end.
  // Idempotent.
  void shutDown() {
    if (roomLoop_) {
      roomLoop_->run([this] { streams_.clear(); });
      drainReports();
    }
    if (signalling_) {
      signalling_->deinit();
      // Ours must be the last share, so the client ends here and not on its
      // own loop (whose thread it joins).
      net::loop_test::waitUntil([this] { return signalling_.use_count() == 1; });
      signalling_.reset();
    }
    // The ICE loop ends first, as the room stops its ICE pool before its own
    // loop goes: a callback under way there may hold a stream's last share,
    // and the stream's destructor still needs the room loop.
    iceLoop_.reset();
    if (roomLoop_) drainReports();
    roomLoop_.reset();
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

  // Made on the room loop, as the room does, and kept until shutDown or drop.
  template <typename Config>
  std::shared_ptr<Stream> create(const Config& config, typename Stream::IceTransportFactory factory = {}) {
    std::shared_ptr<Stream> stream;
    roomLoop_->run([&] {
      stream = std::make_shared<Stream>(roomLoop_->loop(), iceLoop_->loop(), config, std::move(factory));
      streams_.push_back(stream);
    });
    return stream;
  }
  // Releases the fixture's share on the room loop; the caller's own share
  // must be gone for the stream to end there.
  void drop(const std::shared_ptr<Stream>& stream) {
    roomLoop_->run([&] { std::erase(streams_, stream); });
  }

  // Runs the task on the room loop and waits for it.
  void onRoomLoop(std::function<void()> task) { roomLoop_->run(std::move(task)); }
  void onIceLoop(std::function<void()> task) { iceLoop_->run(std::move(task)); }
  // What the reader gives when run on the room loop.
  template <typename Read>
  auto readOnRoomLoop(Read read) {
    decltype(read()) value{};
    roomLoop_->run([&] { value = read(); });
    return value;
  }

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

  // An ICE transport whose start fails: it is started once already, so the
  // stream's own start is refused.
  static typename Stream::IceTransportFactory iceTransportThatDoesNotStart() {
    return [](net::EventLoop* loop, MediaTransportMode mode) {
      auto transport = std::make_shared<IceMixedTransportClient>(loop, mode);
      transport->start();
      return transport;
    };
  }

  ManualClock& clock() { return clock_; }
  net::EventLoop* roomLoop() const { return roomLoop_->loop(); }
  net::EventLoop* iceLoop() const { return iceLoop_->loop(); }
  const std::shared_ptr<MediaEngine>& engine() const { return engine_; }
  RecordingRoomCallback& callback() { return *callback_; }
  const std::shared_ptr<RecordingRoomCallback>& callbackShared() const { return callback_; }
  const std::shared_ptr<ThreadPool>& pool() const { return pool_; }
  net::loop_test::LogCapture& logs() { return logs_; }

 protected:
  // The fields every record takes from the room but its user's.
  template <typename Config>
  void fillRoomFields(Config* config) const {
    config->roomId = kRoomId;
    config->roomCallback = callback_;
    config->signallingClient = signalling_;
    config->mediaEngine = engine_;
    config->callbackPool = pool_;
    config->serverAddressIsIpv4 = true;
    config->mediaSecurity = false;
    config->secureType = 1;  // "openssl"
    config->transportPolicy = udp_only;
  }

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
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace mervo::testing
