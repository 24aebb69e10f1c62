/*
 * Sets up a room's working parts around a real signalling client and a reference server on the
 * loopback address, then lets a test publish and subscribe through them. start() builds the
 * threads, the media engine with its routing tables and the signalling client, in that order, and
 * waits until the room is entered. Streams are made, looked up for a task and dropped on the room
 * loop, while the calling thread blocks for the outcome. shutdown() takes things down in the
 * reverse direction and uses weak references to check that each part was really let go. The first
 * failure is kept in error_ and decides what shutdown() returns.
 */
#include "mervo/modules/core/testing/room_harness.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/event_loop_thread_pool.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "tests/support/reference_server.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <thread>

namespace mervo::testing {

namespace {

constexpr auto kWaitPause = std::chrono::milliseconds(5);
constexpr int kExitTimeoutMs = 5000;
constexpr int kTaskTimeoutMs = 10000;

// Only against a hang.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // Asks once more at the deadline, so a condition that came true during the last pause still
    // counts as met.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(kWaitPause);
  }
  return true;
}

// Hands the task to the loop and blocks until it has run; false when that took longer than
// kTaskTimeoutMs. Some callers are on the room loop already, as publishAudio() is when it calls
// createAudioPublication(). They depend on runInLoop() running the task at once on its own thread,
// since a queued task could not run while this wait holds the loop.
bool runAndWait(net::EventLoop* loop, std::function<void()> task) {
  // Shared with the task, so the promise still exists if the task runs after the wait has given
  // up.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  loop->runInLoop([task = std::move(task), done] {
    task();
    done->set_value();
  });
  return future.wait_for(std::chrono::milliseconds(kTaskTimeoutMs)) == std::future_status::ready;
}

// The room's share of every record: what it took from the service
// configuration and what it owns.
template <typename Config>
void fillRoomFields(const RoomHarness& harness, Config* config) {
  // The signalling client, the engine and the callback pool handed over here are the harness's
  // own. This is why shutdown() drops the streams before it waits for the client and the engine to
  // be free.
  config->roomId = harness.options().roomId;
  config->mediaSecurity = harness.options().mediaSecurity;
  config->roomCallback = harness.callback();
  config->signallingClient = harness.signallingClient();
  config->mediaEngine = harness.mediaEngine();
  config->callbackPool = harness.callbackPool();
  config->serverAddressIsIpv4 = harness.serverAddressIsIpv4();
  config->secureType = harness.options().secureType;
  config->transportPolicy = harness.options().transportPolicy;
}

// A publishId of 0 asks for a fresh id. nextPublishId() starts at 1, so 0 is never generated, and
// the create and publish methods can return it for "nothing made".
template <typename Config>
Config publisherConfig(const RoomHarness& harness, int64_t publishId) {
  Config config;
  fillRoomFields(harness, &config);
  config.userId = harness.options().userId;
  config.publishId = publishId != 0 ? publishId : RoomHarness::nextPublishId();
  return config;
}

template <typename Config>
Config subscriberConfig(const RoomHarness& harness, const std::string& remoteUserId, const std::string& streamId,
                        int64_t subscribeId) {
  Config config;
  fillRoomFields(harness, &config);
  config.localUserId = harness.options().userId;
  config.remoteUserId = remoteUserId;
  config.streamId = streamId;
  // Subscriptions draw from the same counter as publications, so generated ids never coincide
  // between the two.
  config.subscribeId = subscribeId != 0 ? subscribeId : RoomHarness::nextPublishId();
  return config;
}

// On the room loop: made with the given "ice" loop and remembered, weakly,
// for the shutdown's check that nothing still holds it.
template <typename Stream, typename Config, typename Factory, typename Made>
std::shared_ptr<Stream> makeStream(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const Config& config,
                                   Factory factory, std::mutex& madeMutex, std::vector<Made>& made) {
  // The room loop and one ice loop are passed as plain pointers, so the stream has to be gone
  // before stopThreads() ends those loops.
  auto stream = std::make_shared<Stream>(roomLoop, iceLoop, config, std::move(factory));
  // The list grows on the room loop while a test thread may be walking it in one of the
  // waitFor...Destroyed() methods.
  std::lock_guard<std::mutex> lock(madeMutex);
  made.push_back(stream);
  return stream;
}

// Runs the task on the room loop with what `find` gives there; false when
// the loop did not run it or `find` gave nothing.
template <typename Find, typename Task>
bool onFound(const RoomHarness& harness, Find find, Task task) {
  bool found = false;
  const bool ran = harness.runOnRoomLoop([&] {
    // A reference of its own, so the task may remove the stream from its table and the stream
    // still lasts until the task returns.
    auto entry = find();
    if (!entry) return;
    found = true;
    task(*entry);
  });
  // `found` alone is not enough: it is also false when the loop never ran the task, and a run
  // without an entry is a failure too.
  return ran && found;
}

}  // namespace

// What the signalling client's callbacks reach. Shared with them, so a
// client that outlives the harness still finds it.
struct RoomHarness::SignallingSink {
  // Guards all the members below, which the client's callbacks, the test thread and stopThreads()
  // reach from different threads.
  std::mutex mutex;
  std::vector<std::string> events;
  // Cleared before the room loop stops.
  net::EventLoop* roomLoop = nullptr;
  // Called on the room loop with the timeout flag of the recovery.
  std::function<void(bool)> onRecoveryInLoop;

  // Takes the mutex itself, so it must not be called by code that already holds it.
  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  }
};

RoomHarness::RoomHarness(RoomHarnessOptions options)
    : options_(std::move(options)), sink_(std::make_shared<SignallingSink>()) {}

RoomHarness::~RoomHarness() {
  // After an explicit shutdown() this only returns the stored outcome, so nothing is released
  // twice.
  if (!shutdown()) MERVO_LOG_ERROR("RoomHarness shut down with trouble: %s", error_.c_str());
}

// Every error is logged, but only the first is kept, because later ones are often its
// consequences. Returns false so that a caller can fail and return in one statement.
bool RoomHarness::fail(std::string error) {
  MERVO_LOG_ERROR("RoomHarness: %s", error.c_str());
  if (error_.empty()) error_ = std::move(error);
  return false;
}

bool RoomHarness::start() {
  if (started_) return fail("started twice");
  // Set before anything that can fail, so that shutdown() also releases what a start that stopped
  // halfway has made.
  started_ = true;
  // A server given in the options is used but not owned, and it must outlive the harness's use of
  // it. Only without one does the harness start its own, which shutdown() then ends.
  server_ = options_.server;
  if (!server_) {
    try {
      ownServer_ = testsupport::ReferenceServer::start("rtc_signalling_service.py", options_.serverArgs);
    } catch (const std::exception& e) {
      return fail(std::string("the signalling service did not start: ") + e.what());
    }
    server_ = ownServer_.get();
  }

  // What the room does on entering with media security: the process's
  // certificate and SSL context, and libsrtp.
  if (options_.mediaSecurity && !(DtlsTransport::Init() && SrtpSession::ClassInit()))
    return fail("DTLS or SRTP did not initialise");

  callbackPool_ = std::make_shared<ThreadPool>(kCallbackPoolName);
  callbackPool_->start(1);
  // A reference into what the options point at, so a test's clock has to stay alive until the room
  // thread is stopped.
  const Clock& roomClock = options_.roomClock ? *options_.roomClock : MonotonicClock::instance();
  roomThread_ = std::make_unique<net::EventLoopThread>(kRoomLoopName, net::EventLoopThread::ThreadInitCallback(),
                                                       roomClock);
  roomLoop_ = roomThread_->startLoop(false);
  // The pool is made on the room loop, which is its base loop, and stopThreads() destroys it there
  // as well. The pointers in iceLoops_ are valid only as long as the pool.
  if (!runAndWait(roomLoop_, [this] {
        icePool_ = std::make_unique<net::EventLoopThreadPool>(roomLoop_, kIcePoolName);
        icePool_->setThreadNum(kIceLoopCount);
        icePool_->start();
        iceLoops_ = icePool_->getAllLoops();
      }))
    return fail("the room loop did not start the ice pool");

  mediaEngine_ = std::make_shared<MediaEngine>();
  // Comes before the signalling part because recoveryHandler() takes weak references to the
  // routing tables made here. Were it called earlier, those would be empty and a recovery would
  // reach no stream.
  attachMediaEngine();

  {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    // Filled in before the client exists, so the first callback already finds the loop and the
    // handler.
    sink_->roomLoop = roomLoop_;
    sink_->onRecoveryInLoop = recoveryHandler();
  }
  signalling_ = std::make_shared<crovik::CrovikStackClient>(kAppId);
  signalling_->init();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik";
  signalling_->enterRoom(options_.userId, options_.roomId, 1, "", {true, true, true, true, true}, "{}",
                         {"native", "2.0.1", "Linux", "6.1", "wifi", "isp", "loc", true, options_.mediaSecurity,
                          options_.mediaSecurity ? "dtls" : ""},
                         {url}, signallingCallbacks());
  std::string entered;
  // The result is judged by `entered` and not by what waitFor() returns. A timeout leaves it
  // empty, and the error then reads "entering the room gave ''".
  waitFor(
      [&] {
        for (const std::string& event : signallingEvents())
          if (event.rfind("enter:", 0) == 0) entered = event;
        return !entered.empty();
      },
      kEnterTimeoutMs);
  // The number is the status code, and anything but 0 is a refusal.
  if (entered != "enter:0") return fail("entering the room gave '" + entered + "'");
  // Tells releaseSignalling() that there is a room to leave.
  entered_ = true;
  return true;
}

// Turns each callback into a short text that tests can wait for, such as "join:u2" or
// "recovery:1". The callbacks capture the sink and not `this`, because the client may call them
// after the harness is gone.
crovik::RoomCallback RoomHarness::signallingCallbacks() {
  std::shared_ptr<SignallingSink> sink = sink_;
  crovik::RoomCallback c;
  c.onEnterRoom = [sink](const std::string&, const Status& status, const std::string&, int32_t) {
    sink->record("enter:" + std::to_string(status.code()));
  };
  c.onExitRoom = [sink](const std::string&, const Status& status, ExitRoomReason reason) {
    // Status code, then reason: a plain exit gives "exit:0:0", the text releaseSignalling() waits
    // for.
    sink->record("exit:" + std::to_string(status.code()) + ":" + std::to_string(reason));
  };
  c.onNotification = [sink](const std::string&, crovik::NotificationType type, const crovik::Notification& n) {
    using T = crovik::NotificationType;
    // The type decides the cast. A notification whose class does not match its type would make the
    // reference cast throw std::bad_cast. Types not listed leave no event.
    switch (type) {
      case T::kParticipantJoin:
        return sink->record("join:" + dynamic_cast<const crovik::ParticipantJoin&>(n).participant->userId);
      case T::kParticipantLeave:
        return sink->record("leave:" + dynamic_cast<const crovik::ParticipantLeave&>(n).userId);
      case T::kStreamAdd:
        return sink->record("add:" + dynamic_cast<const crovik::StreamAdd&>(n).stream->streamId);
      case T::kStreamRemove:
        return sink->record("remove:" + dynamic_cast<const crovik::StreamRemove&>(n).streamId);
      case T::kStreamUpdate:
        return sink->record("update:" + dynamic_cast<const crovik::StreamUpdate&>(n).streamId);
      case T::kDrop:
        return sink->record("drop:" +
                            std::to_string(static_cast<int>(dynamic_cast<const crovik::DropByServer&>(n).cause)));
      case T::kPermissionChange:
        return sink->record("permission");
    }
  };
  c.onConnectionLost = [sink](const std::string&) { sink->record("lost"); };
  c.onConnectionRetry = [sink](const std::string&) { sink->record("retry"); };
  // As the room does: every publication hears of the recovery, on the room loop.
  c.onConnectionRecovery = [sink](const std::string&, bool timeout) {
    // record() locks and unlocks the mutex on its own, so it has to finish before the lock below
    // is taken.
    sink->record(std::string("recovery:") + (timeout ? "1" : "0"));
    // Held while the task is posted. stopThreads() clears the loop pointer under the same mutex,
    // so the loop cannot be stopped between the check and the post.
    std::lock_guard<std::mutex> lock(sink->mutex);
    // The posted task gets its own copy of the handler and does not depend on the sink's copy
    // staying set.
    if (sink->roomLoop && sink->onRecoveryInLoop)
      sink->roomLoop->runInLoop([handler = sink->onRecoveryInLoop, timeout] { handler(timeout); });
  };
  return c;
}

std::vector<std::string> RoomHarness::signallingEvents() const {
  // Returns a copy, so callers can loop over it while the client adds more.
  std::lock_guard<std::mutex> lock(sink_->mutex);
  return sink_->events;
}

// Compares the whole text, and looks at everything since start(). An event that came before the
// call satisfies it at once, so waiting for a second "retry" needs a count of signallingEvents()
// instead.
bool RoomHarness::waitForSignallingEvent(const std::string& event, int timeoutMs) const {
  return waitFor(
      [&] {
        for (const std::string& seen : signallingEvents())
          if (seen == event) return true;
        return false;
      },
      timeoutMs);
}

bool RoomHarness::runOnRoomLoop(std::function<void()> task) const {
  // There is no loop before start() has made it and after shutdown(); the task is then dropped
  // without running.
  if (!roomLoop_) return false;
  return runAndWait(roomLoop_, std::move(task));
}

// Runs an empty task on every loop, so what was queued ahead of it has been dealt with. The ice
// loops go first because their tasks may post to the room loop, which is drained last.
bool RoomHarness::drainLoops() const {
  if (!roomLoop_) return false;
  bool ok = true;
  // The call stands to the left of `ok`, so the remaining loops are still drained after one has
  // failed.
  for (net::EventLoop* loop : iceLoops_) ok = runAndWait(loop, [] {}) && ok;
  return runAndWait(roomLoop_, [] {}) && ok;
}

bool RoomHarness::drainCallbackPool() const { return callbackPool_ && drainPool(*callbackPool_); }

// Each step is on the left of its `&& ok`, so all of them run even when an earlier one failed.
// Streams go first because they share the client and the engine, the threads stop only when
// nothing needs a loop any more, and the server stays up until the room has been left.
bool RoomHarness::shutdown() {
  // Later calls, the destructor's among them, only report whether any error was kept.
  if (shutDown_) return error_.empty();
  shutDown_ = true;
  if (!started_) return true;
  bool ok = releaseSubscriptions();
  ok = releasePublications() && ok;
  ok = releaseSignalling() && ok;
  ok = releaseMediaEngine() && ok;
  stopThreads();
  ownServer_.reset();
  return ok && error_.empty();
}

bool RoomHarness::releaseSignalling() {
  if (!signalling_) return true;
  bool ok = true;
  if (entered_) {
    signalling_->exitRoom(options_.roomId);
    // Waits for the client's confirmation, so deinit() does not cut the exit short. A timeout is
    // noted and the release goes on.
    if (!waitForSignallingEvent("exit:0:0", kExitTimeoutMs)) ok = fail("the room was not left");
  }
  signalling_->deinit();
  // Publications and the client's own posted tasks share it; ours must be
  // the last reference so the client's thread is joined here.
  if (!waitFor([this] { return signalling_.use_count() == 1; }, kShutdownTimeoutMs))
    return fail("the signalling client is still shared");
  signalling_.reset();
  return ok;
}

bool RoomHarness::releaseMediaEngine() {
  if (!mediaEngine_) return true;
  // Watches the engine without holding it: once the harness's reference is dropped, expiry means
  // that no stream kept one either.
  std::weak_ptr<MediaEngine> engine = mediaEngine_;
  mediaEngine_.reset();
  if (!waitFor([&] { return engine.expired(); }, kShutdownTimeoutMs))
    return fail("the media engine adapter is still shared");
  return true;
}

// Makes one table each for audio, video and screen and ties them to the engine. The harness keeps
// them too, since it adds, finds and removes streams there. All three are made together, so
// elsewhere a test of audioRoutes_ stands for the others.
void RoomHarness::attachMediaEngine() {
  audioRoutes_ = std::make_shared<AudioRoutes>();
  AudioRoutes::attach(*mediaEngine_, audioRoutes_);
  videoRoutes_ = std::make_shared<VideoRoutes>();
  VideoRoutes::attach(*mediaEngine_, videoRoutes_);
  screenRoutes_ = std::make_shared<ScreenRoutes>();
  ScreenRoutes::attach(*mediaEngine_, screenRoutes_);
}

// The handler holds the tables weakly, so a copy left in the sink or in a queued task neither
// prolongs their life nor fails once they are gone. It walks publications and then subscriptions
// of each kind, and has to run on the room loop, where the tables are changed.
std::function<void(bool)> RoomHarness::recoveryHandler() {
  std::weak_ptr<AudioRoutes> routes = audioRoutes_;
  std::weak_ptr<VideoRoutes> video = videoRoutes_;
  std::weak_ptr<ScreenRoutes> screen = screenRoutes_;
  return [routes, video, screen](bool timeout) {
    if (auto table = routes.lock()) {
      for (const AudioRoutes::Entry& entry : table->entries()) entry.publication->onNetworkRecovery(timeout);
      for (const AudioRoutes::SubscriptionEntry& entry : table->subscriptions())
        entry.subscription->onNetworkRecovery(timeout);
    }
    if (auto table = video.lock()) {
      for (const auto& entry : table->publications().entries()) entry.item->onNetworkRecovery(timeout);
      for (const auto& entry : table->subscriptions().entries()) entry.item->onNetworkRecovery(timeout);
    }
    if (auto table = screen.lock()) {
      for (const auto& entry : table->publications().entries()) entry.item->onNetworkRecovery(timeout);
      for (const auto& entry : table->subscriptions().entries()) entry.item->onNetworkRecovery(timeout);
    }
  };
}

int64_t RoomHarness::nextPublishId() {
  // One counter for the whole process, so two harnesses in one test never generate the same id.
  // The first value is 1.
  static std::atomic<int64_t> counter{0};
  return ++counter;
}

// Only fills in a configuration. A test can still change fields before passing it to
// createAudioPublication() or publishAudio().
AudioPublisherConfig RoomHarness::audioPublisherConfig(std::shared_ptr<AudioConsumer> consumer,
                                                       AudioSourceType sourceType, int64_t publishId) const {
  auto config = publisherConfig<AudioPublisherConfig>(*this, publishId);
  config.consumer = std::move(consumer);
  config.sourceType = sourceType;
  return config;
}

// Makes the publication and enters it in the table without publishing, so a test can prepare it
// first and call publish() later. Returns the id, or 0 when the id was taken or the loop did not
// run the task.
int64_t RoomHarness::createAudioPublication(const AudioPublisherConfig& config,
                                            AudioPublisher::IceTransportFactory iceTransportFactory) {
  int64_t created = 0;
  runOnRoomLoop([&] {
    // A duplicate id is refused and leaves the existing publication as it was.
    if (audioRoutes_->find(config.publishId)) return;
    audioRoutes_->add(config.publishId, config.sourceType,
                      makeStream<AudioPublisher>(roomLoop_, icePool_->getNextLoop(), config,
                                                 std::move(iceTransportFactory), madeMutex_, made_));
    created = config.publishId;
  });
  return created;
}

int64_t RoomHarness::publishAudio(const AudioPublisherConfig& config,
                                  AudioPublisher::IceTransportFactory iceTransportFactory) {
  int64_t published = 0;
  runOnRoomLoop([&] {
    // Runs inside the outer task, so creating and publishing form one step and no other task on
    // the room loop sees the publication in between.
    published = createAudioPublication(config, std::move(iceTransportFactory));
    // 0 means that nothing was made; looking up that id would give a null pointer.
    if (published != 0) audioRoutes_->find(published)->publish();
  });
  return published;
}

// The second half for createAudioPublication(). It looks in the audio table only, so a video or
// screen id gives false.
bool RoomHarness::publish(int64_t publishId) {
  return onAudioPublication(publishId, [](AudioPublisher& publication) { publication.publish(); });
}

bool RoomHarness::unpublishAudio(int64_t publishId, bool roomExiting) {
  return onFound(
      *this, [&] { return audioRoutes_->find(publishId); },
      [&](AudioPublisher& publication) {
        // Unpublished first and removed after, so the table still knows the publication while it
        // winds down. With roomExiting set it goes without a request, as when the whole room is
        // left.
        publication.unpublish(roomExiting);
        audioRoutes_->remove(publishId);
      });
}

// The reference handed to the task is good only during the task; keep audioPublication()'s weak
// pointer for longer use.
bool RoomHarness::onAudioPublication(int64_t publishId, std::function<void(AudioPublisher&)> task) {
  return onFound(*this, [&] { return audioRoutes_->find(publishId); }, task);
}

std::weak_ptr<AudioPublisher> RoomHarness::audioPublication(int64_t publishId) const {
  // Weak on purpose: a shared pointer kept by a test would make waitForPublicationsDestroyed()
  // time out. Empty for an unknown id and before start().
  return audioRoutes_ ? audioRoutes_->find(publishId) : nullptr;
}

std::vector<int64_t> RoomHarness::audioPublicationIds() const {
  std::vector<int64_t> ids;
  if (audioRoutes_)
    for (const AudioRoutes::Entry& entry : audioRoutes_->entries()) ids.push_back(entry.publishId);
  return ids;
}

bool RoomHarness::waitForPublicationsDestroyed(int timeoutMs) const {
  return waitFor(
      [this] {
        std::lock_guard<std::mutex> lock(madeMutex_);
        // made_ covers audio, video and screen publications alike, including those unpublished
        // long ago, so one leftover reference of any kind keeps this waiting.
        for (const std::weak_ptr<StreamPublisher>& publication : made_)
          if (!publication.expired()) return false;
        return true;
      },
      timeoutMs);
}

bool RoomHarness::releasePublications() {
  // Without tables start() never got as far as making streams possible, so there is nothing to
  // release.
  if (!audioRoutes_) return true;
  // As the room leaves: unpublished without a request, then dropped, on the
  // room loop.
  const bool ran = runOnRoomLoop([this] {
    // takeAll() empties the table, so the harness's references end with these loops, on the room
    // loop where the publications were made.
    for (AudioRoutes::Entry& entry : audioRoutes_->takeAll()) entry.publication->unpublish(true);
    for (auto& entry : videoRoutes_->publications().takeAll()) entry.item->unpublish(true);
    for (auto& entry : screenRoutes_->publications().takeAll()) entry.item->unpublish(true);
  });
  if (!ran) return fail("the room loop did not drop the publications");
  // Tasks that are still queued may hold a reference for a while, hence a wait and not a single
  // check.
  if (!waitForPublicationsDestroyed()) return fail("a publication is still referenced");
  return true;
}

AudioSubscriberConfig RoomHarness::audioSubscriberConfig(const std::string& remoteUserId,
                                                         const std::string& streamId, AudioSourceType sourceType,
                                                         int64_t subscribeId) const {
  auto config = subscriberConfig<AudioSubscriberConfig>(*this, remoteUserId, streamId, subscribeId);
  config.sourceType = sourceType;
  return config;
}

// Makes, registers and subscribes in one task; there is no separate create step as there is for
// publications. Returns 0 when the id is taken or the loop did not run it.
int64_t RoomHarness::subscribeAudio(const AudioSubscriberConfig& config,
                                    AudioSubscriber::IceTransportFactory iceTransportFactory) {
  int64_t subscribed = 0;
  runOnRoomLoop([&] {
    if (audioRoutes_->findSubscription(config.subscribeId)) return;
    auto subscription = makeStream<AudioSubscriber>(roomLoop_, icePool_->getNextLoop(), config,
                                                    std::move(iceTransportFactory), madeMutex_, madeSubscriptions_);
    // Registered before subscribe(), so whatever that call sets off can already find the
    // subscription in the table.
    audioRoutes_->addSubscription(config.subscribeId, subscription);
    subscription->subscribe();
    subscribed = config.subscribeId;
  });
  return subscribed;
}

bool RoomHarness::unsubscribeAudio(int64_t subscribeId, bool roomExiting) {
  return onFound(
      *this, [&] { return audioRoutes_->findSubscription(subscribeId); },
      [&](AudioSubscriber& subscription) {
        subscription.unsubscribe(roomExiting);
        audioRoutes_->removeSubscription(subscribeId);
      });
}

// Takes the subscription out of the table without calling unsubscribe(), which is how it differs
// from unsubscribeAudio(). It lets a test see what happens when the object simply goes away. False
// when there was no such id.
bool RoomHarness::dropAudioSubscription(int64_t subscribeId) {
  bool found = false;
  runOnRoomLoop([&] { found = audioRoutes_->removeSubscription(subscribeId) != nullptr; });
  return found;
}

bool RoomHarness::onAudioSubscription(int64_t subscribeId, std::function<void(AudioSubscriber&)> task) {
  return onFound(*this, [&] { return audioRoutes_->findSubscription(subscribeId); }, task);
}

std::weak_ptr<AudioSubscriber> RoomHarness::audioSubscription(int64_t subscribeId) const {
  return audioRoutes_ ? audioRoutes_->findSubscription(subscribeId) : nullptr;
}

bool RoomHarness::waitForSubscriptionsDestroyed(int timeoutMs) const {
  return waitFor(
      [this] {
        std::lock_guard<std::mutex> lock(madeMutex_);
        // Like made_, this list mixes audio, video and screen, and holds everything subscribed
        // since start().
        for (const std::weak_ptr<StreamSubscriber>& subscription : madeSubscriptions_)
          if (!subscription.expired()) return false;
        return true;
      },
      timeoutMs);
}

bool RoomHarness::releaseSubscriptions() {
  if (!audioRoutes_) return true;
  // As the room leaves: unsubscribed without a request, then dropped.
  const bool ran = runOnRoomLoop([this] {
    // First step of shutdown(), while the loops and the client are all still running. All three
    // kinds go in one task, so nothing else on the room loop sees them half released.
    for (AudioRoutes::SubscriptionEntry& entry : audioRoutes_->takeAllSubscriptions())
      entry.subscription->unsubscribe(true);
    for (auto& entry : videoRoutes_->subscriptions().takeAll()) entry.item->unsubscribe(true);
    for (auto& entry : screenRoutes_->subscriptions().takeAll()) entry.item->unsubscribe(true);
  });
  if (!ran) return fail("the room loop did not drop the subscriptions");
  if (!waitForSubscriptionsDestroyed()) return fail("a subscription is still referenced");
  return true;
}

VideoPublisherConfig RoomHarness::videoPublisherConfig(std::shared_ptr<VideoConsumer> consumer,
                                                       int64_t publishId) const {
  auto config = publisherConfig<VideoPublisherConfig>(*this, publishId);
  config.consumer = std::move(consumer);
  return config;
}

// The same contract as createAudioPublication(), against the video table. Ids are checked per
// table, so a duplicate is noticed only within one kind.
int64_t RoomHarness::createVideoPublication(const VideoPublisherConfig& config,
                                            VideoPublisher::IceTransportFactory iceTransportFactory) {
  int64_t created = 0;
  runOnRoomLoop([&] {
    if (videoRoutes_->publications().find(config.publishId)) return;
    videoRoutes_->publications().add(config.publishId,
                                     makeStream<VideoPublisher>(roomLoop_, icePool_->getNextLoop(), config,
                                                                std::move(iceTransportFactory), madeMutex_, made_));
    created = config.publishId;
  });
  return created;
}

int64_t RoomHarness::publishVideo(const VideoPublisherConfig& config,
                                  VideoPublisher::IceTransportFactory iceTransportFactory) {
  int64_t published = 0;
  runOnRoomLoop([&] {
    // Nested like publishAudio(): the inner call runs directly on the loop, and `published` is set
    // before the next line reads it.
    published = createVideoPublication(config, std::move(iceTransportFactory));
    if (published != 0) videoRoutes_->publications().find(published)->publish();
  });
  return published;
}

bool RoomHarness::unpublishVideo(int64_t publishId, bool roomExiting) {
  return onFound(
      *this, [&] { return videoRoutes_->publications().find(publishId); },
      [&](VideoPublisher& publication) {
        publication.unpublish(roomExiting);
        videoRoutes_->publications().remove(publishId);
      });
}

bool RoomHarness::onVideoPublication(int64_t publishId, std::function<void(VideoPublisher&)> task) {
  return onFound(*this, [&] { return videoRoutes_->publications().find(publishId); }, task);
}

std::weak_ptr<VideoPublisher> RoomHarness::videoPublication(int64_t publishId) const {
  return videoRoutes_ ? videoRoutes_->publications().find(publishId) : nullptr;
}

VideoSubscriberConfig RoomHarness::videoSubscriberConfig(const std::string& remoteUserId,
                                                         const std::string& streamId, SimulcastType layer,
                                                         int64_t subscribeId) const {
  auto config = subscriberConfig<VideoSubscriberConfig>(*this, remoteUserId, streamId, subscribeId);
  // The layer asked for at first; the rest is shared with the other kinds of subscription.
  config.simulcastType = layer;
  return config;
}

int64_t RoomHarness::subscribeVideo(const VideoSubscriberConfig& config,
                                    VideoSubscriber::IceTransportFactory iceTransportFactory) {
  int64_t subscribed = 0;
  runOnRoomLoop([&] {
    if (videoRoutes_->subscriptions().find(config.subscribeId)) return;
    auto subscription = makeStream<VideoSubscriber>(roomLoop_, icePool_->getNextLoop(), config,
                                                    std::move(iceTransportFactory), madeMutex_, madeSubscriptions_);
    // The local reference and the table's share the object until this task ends; after that only
    // the table holds it for the harness.
    videoRoutes_->subscriptions().add(config.subscribeId, subscription);
    subscription->subscribe();
    subscribed = config.subscribeId;
  });
  return subscribed;
}

bool RoomHarness::unsubscribeVideo(int64_t subscribeId, bool roomExiting) {
  return onFound(
      *this, [&] { return videoRoutes_->subscriptions().find(subscribeId); },
      [&](VideoSubscriber& subscription) {
        subscription.unsubscribe(roomExiting);
        videoRoutes_->subscriptions().remove(subscribeId);
      });
}

bool RoomHarness::onVideoSubscription(int64_t subscribeId, std::function<void(VideoSubscriber&)> task) {
  return onFound(*this, [&] { return videoRoutes_->subscriptions().find(subscribeId); }, task);
}

std::weak_ptr<VideoSubscriber> RoomHarness::videoSubscription(int64_t subscribeId) const {
  return videoRoutes_ ? videoRoutes_->subscriptions().find(subscribeId) : nullptr;
}

VideoPublisherConfig RoomHarness::screenPublisherConfig(std::shared_ptr<VideoConsumer> consumer,
                                                        int64_t publishId) const {
  // Screen publications take the same configuration type as video. What makes one a screen is the
  // publisher class and the table it enters.
  return videoPublisherConfig(std::move(consumer), publishId);
}

int64_t RoomHarness::createScreenPublication(const VideoPublisherConfig& config,
                                             ScreenPublisher::IceTransportFactory iceTransportFactory) {
  int64_t created = 0;
  runOnRoomLoop([&] {
    if (screenRoutes_->publications().find(config.publishId)) return;
    screenRoutes_->publications().add(config.publishId,
                                      makeStream<ScreenPublisher>(roomLoop_, icePool_->getNextLoop(), config,
                                                                  std::move(iceTransportFactory), madeMutex_, made_));
    created = config.publishId;
  });
  return created;
}

// Returns 0 when nothing was published, in which case publish() was not called on the stream
// already using that id.
int64_t RoomHarness::publishScreen(const VideoPublisherConfig& config,
                                   ScreenPublisher::IceTransportFactory iceTransportFactory) {
  int64_t published = 0;
  runOnRoomLoop([&] {
    published = createScreenPublication(config, std::move(iceTransportFactory));
    if (published != 0) screenRoutes_->publications().find(published)->publish();
  });
  return published;
}

bool RoomHarness::unpublishScreen(int64_t publishId, bool roomExiting) {
  return onFound(
      *this, [&] { return screenRoutes_->publications().find(publishId); },
      [&](ScreenPublisher& publication) {
        publication.unpublish(roomExiting);
        screenRoutes_->publications().remove(publishId);
      });
}

bool RoomHarness::onScreenPublication(int64_t publishId, std::function<void(ScreenPublisher&)> task) {
  return onFound(*this, [&] { return screenRoutes_->publications().find(publishId); }, task);
}

std::weak_ptr<ScreenPublisher> RoomHarness::screenPublication(int64_t publishId) const {
  return screenRoutes_ ? screenRoutes_->publications().find(publishId) : nullptr;
}

ScreenSubscriberConfig RoomHarness::screenSubscriberConfig(const std::string& remoteUserId,
                                                           const std::string& streamId,
                                                           int64_t subscribeId) const {
  // Adds neither a source type nor a layer, unlike the audio and video counterparts.
  return subscriberConfig<ScreenSubscriberConfig>(*this, remoteUserId, streamId, subscribeId);
}

int64_t RoomHarness::subscribeScreen(const ScreenSubscriberConfig& config,
                                     ScreenSubscriber::IceTransportFactory iceTransportFactory) {
  int64_t subscribed = 0;
  runOnRoomLoop([&] {
    if (screenRoutes_->subscriptions().find(config.subscribeId)) return;
    auto subscription = makeStream<ScreenSubscriber>(roomLoop_, icePool_->getNextLoop(), config,
                                                     std::move(iceTransportFactory), madeMutex_, madeSubscriptions_);
    screenRoutes_->subscriptions().add(config.subscribeId, subscription);
    subscription->subscribe();
    subscribed = config.subscribeId;
  });
  return subscribed;
}

bool RoomHarness::unsubscribeScreen(int64_t subscribeId, bool roomExiting) {
  return onFound(
      *this, [&] { return screenRoutes_->subscriptions().find(subscribeId); },
      [&](ScreenSubscriber& subscription) {
        // Runs before the removal for the same reason as in the publications: the entry stays
        // findable until the stream has wound down.
        subscription.unsubscribe(roomExiting);
        screenRoutes_->subscriptions().remove(subscribeId);
      });
}

bool RoomHarness::onScreenSubscription(int64_t subscribeId, std::function<void(ScreenSubscriber&)> task) {
  return onFound(*this, [&] { return screenRoutes_->subscriptions().find(subscribeId); }, task);
}

std::weak_ptr<ScreenSubscriber> RoomHarness::screenSubscription(int64_t subscribeId) const {
  return screenRoutes_ ? screenRoutes_->subscriptions().find(subscribeId) : nullptr;
}

// Last user of the loops, called once streams, client and engine have been released or given up
// on. It also copes with a start() that failed early, when some of the threads were never made.
void RoomHarness::stopThreads() {
  {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    // Cleared under the mutex before the loop stops. A late recovery callback then finds no loop
    // and only records its event.
    sink_->roomLoop = nullptr;
    sink_->onRecoveryInLoop = nullptr;
  }
  if (roomLoop_) {
    // Whatever the loops still hold runs or goes before they stop.
    drainLoops();
    // Goes to the room loop because the pool was made there. The plain loop pointers are cleared
    // first, as they would dangle once the pool is gone.
    if (!runAndWait(roomLoop_, [this] {
          iceLoops_.clear();
          icePool_.reset();
        }))
      fail("the ice pool was not stopped");
    roomThread_->stop();
    roomThread_.reset();
    // From here on runOnRoomLoop() and drainLoops() return false instead of touching a loop that
    // no longer exists.
    roomLoop_ = nullptr;
  }
  // Stopped after the loops, so tasks drained above could still hand it work.
  if (callbackPool_) {
    callbackPool_->stop();
    callbackPool_.reset();
  }
}

}  // namespace mervo::testing
