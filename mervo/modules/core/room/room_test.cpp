/*
 * Runs a Room against a scripted reference server and checks three things: the reports a recording
 * callback receives, the state the room reaches, and the login and logout requests the server saw.
 * Tests touch the room mostly through onLoop, which runs a task on the room's event loop and
 * returns its result, while reports arrive on the room's own callback pool. Because of these two
 * hops, a test first waits for the expected number of reports, then passes an empty task through
 * the loop or the pool before asserting that nothing more came. Later tests release the last
 * reference on and off the loop and drain the pool reaper before looking at what is left.
 */
#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/net/thread_pool_reaper.h"
#include "mervo/common/foundation/state/state_table_checker.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using nlohmann::json;
using testing::RecordedCall;
using testing::RecordingRoomCallback;
using testing::RoomLoopTest;
using testing::waitFor;

// Reported when the login gets no answer; the room then ends in EnterFailed.
constexpr int32_t kEnterTimeout = -100020;
// Reported through onError after onExitRoom when the logout gets no answer. Unlike the enter
// timeout it does not block the change: the room still reaches Exited.
constexpr int32_t kExitTimeout = -100021;
// What the signalling client makes of the service's login error -60003.
constexpr int32_t kLoginRefused = -100031;

// Wall-clock milliseconds. Read before enter and again after the reports came, the difference is
// an upper bound for the elapsed time the room itself reports.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class RoomTest : public RoomLoopTest {
 protected:
  void SetUp() override {
    quietLogs(kLogWarn);
    startService("app-room");
  }

  // Fills in each text the login test later clears, so a test that clears one field sees exactly
  // that field turn into "unknown". Tests that look up the media registry pass their own room id,
  // since the mixed source is found under it.
  RoomParams params(const std::string& roomId = "room-1") const {
    RoomParams p = serviceParams("alice", roomId);
    p.sdkType = "native";
    p.sdkVersion = "3.1.0";
    p.osName = "Linux";
    p.osVersion = "6.1";
    p.netType = "wifi";
    p.userData = R"({"nick":"a"})";
    p.enableMediaSecure = true;
    p.secureType = "openssl";
    p.mediaTransport = "udp_tcp";
    p.location = "eu";
    p.userType = 1;
    return p;
  }

  // Made and entered on the loop, as the room manager does.
  std::shared_ptr<Room> enter(const RoomParams& p) {
    // The reports of enter() can arrive before this returns, so callers wait on the callback and
    // not on the returned room. The parameters are captured by value and stay independent of the
    // caller's object.
    return onLoop([p] {
      std::shared_ptr<Room> room = Room::create(net::EventLoop::getEventLoopOfCurrentThread(), p);
      room->enter();
      return room;
    });
  }

  // Returns the id of the pool's thread and doubles as a barrier: the task queues behind reports
  // already posted, so they have been delivered when it returns. Calling it from the pool's own
  // thread would block forever, because get() waits for a task which that thread would have to
  // run. The wait also keeps the promise alive for the reference captured by the task.
  std::thread::id workerOf(Room& room) {
    std::promise<std::thread::id> id;
    room.callbackPool()->run([&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }

  std::vector<std::string> operations() const { return callback_->operations(); }
  // Waits for at least this many reports, so a surplus one does not fail here. Tests that care
  // compare the whole list afterwards.
  bool waitForCalls(size_t count) {
    return waitFor([&] { return callback_->size() >= count; });
  }

  // Collects the parameters of each request with the given method, in the order the server lists
  // them. Serves logout as well as login.
  json loginsOf(const std::string& method) {
    json found = json::array();
    // The empty default for "method" lets entries without that key be skipped instead of throwing.
    for (const json& m : server_->call("GET", "messages"))
      if (m.value("method", "") == method) found.push_back(m["json"]["params"]);
    return found;
  }

};

// One row: how the service answers login and logout, what the test does,
// and the reports it must see, in order.
struct EnterExitCase {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  json loginRule;   // null: the service's own answer
  json logoutRule;  // null: the service's own answer
  // When true the test exits without waiting for the login, and enterReports, stateAfterEnter and
  // enterCode are not checked.
  bool exitWhileEntering;
  std::vector<std::string> enterReports;
  RoomStateType stateAfterEnter;
  std::vector<std::string> exitReports;  // after exit, appended
  RoomStateType stateAfterExit;
  // False where the state table refuses the exit: onExitRoom is still reported, but the completion
  // passed to exit() is not run.
  bool completionCalled;
  int32_t enterCode;
  // A nonzero value demands at least one onError. Only kExitTimeout has its code and text checked
  // through this field; login failures are checked through enterCode.
  int32_t errorCode;  // of the first onError, 0 when none
};

// RoomTest already brings the gtest Test base, so the parameter is mixed in through
// WithParamInterface; TestWithParam would add a second Test base.
class RoomEnterExitTest : public RoomTest, public ::testing::WithParamInterface<EnterExitCase> {};

TEST_P(RoomEnterExitTest, ReportsOnTheCallbackPoolInOrder) {
  const EnterExitCase& c = GetParam();
  // Rules have to be in place before enter(), which sends the login at once. A null rule leaves
  // the service's own answer.
  if (!c.loginRule.is_null()) server_->script(c.loginRule);
  if (!c.logoutRule.is_null()) server_->script(c.logoutRule);

  std::atomic<int> completions{0};
  const int64_t before = wallMs();
  room_ = enter(params());
  // Remembered here so that each report recorded by the end can be checked against this one
  // thread.
  const std::thread::id worker = workerOf(*room_);
  if (c.exitWhileEntering) {
    // In this row the login answer is delayed by 300 ms, so the exit is meant to reach the room
    // while it is still Entering.
    onLoop([&] { room_->exit([&completions] { ++completions; }); });
  } else {
    ASSERT_TRUE(waitForCalls(c.enterReports.size())) << ::testing::PrintToString(callback_->descriptions());
    EXPECT_EQ(operations(), c.enterReports);
    EXPECT_EQ(onLoop([&] { return room_->state(); }), c.stateAfterEnter);
    const int64_t after = wallMs();
    const RecordedCall entered = callback_->calls("onEnterRoom").at(0);
    EXPECT_EQ(entered.status->code(), c.enterCode);
    EXPECT_GE(entered.numbers[0], 0);
    // The room measures its elapsed time inside the window from before to after, so it cannot
    // exceed their difference.
    EXPECT_LE(entered.numbers[0], after - before);
    if (c.enterCode == 0) {
      ASSERT_EQ(callback_->count("onRoomUniqueId"), 1u);
      EXPECT_FALSE(entered.texts[0].empty());
      // The unique id travels in both reports and must be the same in each; a failed enter carries
      // an empty one.
      EXPECT_EQ(callback_->calls("onRoomUniqueId")[0].texts[0], entered.texts[0]);
    } else {
      EXPECT_TRUE(entered.texts[0].empty());
      const RecordedCall error = callback_->calls("onError").at(0);
      EXPECT_EQ(error.numbers[0], c.enterCode);
      EXPECT_EQ(error.texts[0], entered.status->toString());
    }
    onLoop([&] { room_->exit([&completions] { ++completions; }); });
  }

  // Builds the full expected sequence. SilentLogout gives two enter reports plus onExitRoom and
  // onError, four in all; ExitWhileEntering expects onExitRoom alone, as the overtaken login must
  // not be reported.
  std::vector<std::string> all = c.exitWhileEntering ? std::vector<std::string>{} : c.enterReports;
  all.insert(all.end(), c.exitReports.begin(), c.exitReports.end());
  ASSERT_TRUE(waitForCalls(all.size())) << ::testing::PrintToString(callback_->descriptions());
  if (c.completionCalled) {
    EXPECT_TRUE(waitFor([&] { return completions.load() == 1; }));
  }
  // Whatever was still on its way has arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The loop is flushed before the pool because the loop is what posts reports to the pool. In the
  // reverse order, a report posted by a loop task still pending would slip past the check.
  onLoop([] {});
  workerOf(*room_);
  EXPECT_EQ(operations(), all);
  EXPECT_EQ(completions.load(), c.completionCalled ? 1 : 0);
  EXPECT_EQ(onLoop([&] { return room_->state(); }), c.stateAfterExit);
  for (const RecordedCall& call : callback_->calls()) {
    EXPECT_EQ(call.thread, worker) << call;
    if (call.operation == "onExitRoom") {
      // The exit reason is 0 in each row, including the one whose logout times out; the timeout
      // shows up only in onError.
      EXPECT_EQ(call.numbers[0], 0) << call;
    }
  }
  const auto errors = callback_->calls("onError");
  if (c.errorCode != 0) {
    ASSERT_FALSE(errors.empty());
    if (c.errorCode == kExitTimeout) {
      EXPECT_EQ(errors.back().numbers[0], kExitTimeout);
      EXPECT_EQ(errors.back().texts[0], "exit room timeout");
      EXPECT_EQ(errors.back().extra, nullptr);
    }
  }
  // Logouts sent: one for each exit that passed the state table.
  const size_t logouts = loginsOf("logout").size();
  // Rows ending in EnterFailed had their exit refused and must have sent no logout; a timed-out
  // logout still counts as sent.
  EXPECT_EQ(logouts, c.stateAfterExit == RoomStates::Exited ? 1u : 0u);
}

// Compared as whole lists, so the order counts as well as the names: onEnterRoom comes first on
// success and on failure.
const std::vector<std::string> kEntered = {"onEnterRoom", "onRoomUniqueId"};
const std::vector<std::string> kFailed = {"onEnterRoom", "onError"};

// Nested braces whose entries are pairs starting with a string become JSON objects, so the
// LoginError rule reads {"method":"login","error":{"code":-60003}}. A nullptr becomes a JSON null,
// which the test body takes as no rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomEnterExitTest,
    ::testing::Values(
        EnterExitCase{"Success", nullptr, nullptr, false, kEntered, RoomStates::Entered, {"onExitRoom"},
                      RoomStates::Exited, true, 0, 0},
        EnterExitCase{"LoginError",
                      {{"method", "login"}, {"error", {{"code", -60003}}}},
                      nullptr,
                      false,
                      kFailed,
                      RoomStates::EnterFailed,
                      {"onExitRoom"},  // the refused exit is still answered
                      RoomStates::EnterFailed,
                      false,
                      kLoginRefused,
                      kLoginRefused},
        EnterExitCase{"SilentLogin",
                      {{"method", "login"}, {"silent", true}},
                      nullptr,
                      false,
                      kFailed,
                      RoomStates::EnterFailed,
                      {"onExitRoom"},
                      RoomStates::EnterFailed,
                      false,
                      kEnterTimeout,
                      kEnterTimeout},
        EnterExitCase{"SilentLogout",
                      nullptr,
                      {{"method", "logout"}, {"silent", true}},
                      false,
                      kEntered,
                      RoomStates::Entered,
                      {"onExitRoom", "onError"},
                      RoomStates::Exited,
                      true,
                      0,
                      kExitTimeout},
        EnterExitCase{"ExitWhileEntering",
                      {{"method", "login"}, {"delay_ms", 300}},
                      nullptr,
                      true,
                      {},
                      RoomStates::Exiting,
                      {"onExitRoom"},
                      RoomStates::Exited,
                      true,
                      0,
                      0}),
    [](const ::testing::TestParamInfo<EnterExitCase>& info) { return std::string(info.param.name); });

// Two rooms clear different fields, so the fields cleared here are seen both with their value and
// as "unknown". The isp entry is "unknown" although nothing was cleared, because params() does not
// set it.
TEST_F(RoomTest, LoginCarriesTheUserAgentWithUnknownForEmptyTexts) {
  RoomParams p = params("room-ua");
  p.sdkVersion.clear();
  p.osName.clear();
  p.location.clear();
  p.secureType = "gmssl";
  room_ = enter(p);
  ASSERT_TRUE(waitForCalls(2)) << ::testing::PrintToString(callback_->descriptions());
  // With media security on, "gmssl" gives mode 2. The second room has it off and gives mode 0, yet
  // its login still carries the secureType text as it was set.
  EXPECT_EQ(onLoop([&] { return room_->secureMode(); }), 2);
  EXPECT_TRUE(onLoop([&] { return room_->mediaSecure(); }));

  RoomParams q = params("room-prev");
  q.userId = "bob";
  q.previousRoomId = "room-ua";
  q.sdkType.clear();
  q.osVersion.clear();
  q.netType.clear();
  q.enableMediaSecure = false;
  q.secureType = "other";
  std::shared_ptr<Room> second = enter(q);
  // Both rooms report into the same callback, so the count goes on from the first room's two
  // reports to four.
  ASSERT_TRUE(waitForCalls(4)) << ::testing::PrintToString(callback_->descriptions());
  EXPECT_EQ(onLoop([&] { return second->secureMode(); }), 0);

  const json logins = loginsOf("login");
  ASSERT_EQ(logins.size(), 2u) << logins.dump();
  const json& first = logins[0]["userAgent"];
  EXPECT_EQ(first["sdk"]["type"], "native");
  EXPECT_EQ(first["sdk"]["version"], "unknown");
  EXPECT_EQ(first["device"]["osName"], "unknown");
  EXPECT_EQ(first["device"]["osVersion"], "6.1");
  EXPECT_EQ(first["device"]["netType"], "wifi");
  EXPECT_EQ(first["capabilities"]["isp"], "unknown");
  EXPECT_EQ(first["capabilities"]["location"], "unknown");
  EXPECT_EQ(first["capabilities"]["trikleIce"], false);
  EXPECT_EQ(first["capabilities"]["secure"], true);
  EXPECT_EQ(first["capabilities"]["secureType"], "gmssl");
  // Without a previous room the key is left out altogether, not sent as an empty text.
  EXPECT_FALSE(logins[0].contains("previousRoomId")) << logins[0].dump();

  const json& other = logins[1]["userAgent"];
  EXPECT_EQ(other["sdk"]["type"], "unknown");
  EXPECT_EQ(other["sdk"]["version"], "3.1.0");
  EXPECT_EQ(other["device"]["osVersion"], "unknown");
  EXPECT_EQ(other["device"]["netType"], "unknown");
  EXPECT_EQ(other["capabilities"]["location"], "eu");
  EXPECT_EQ(other["capabilities"]["secure"], false);
  EXPECT_EQ(other["capabilities"]["secureType"], "other");
  EXPECT_EQ(logins[1]["previousRoomId"], "room-ua");
  EXPECT_EQ(logins[1]["type"], 1);
  // The test holds this room itself, so it lets go on the loop, where the room is then destroyed
  // directly.
  onLoop([&] { second.reset(); });
}

TEST_F(RoomTest, SecondEnterAndSecondExitSendNothingTwice) {
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  // The room is already Entered, so the state table refuses this; the single login counted below
  // proves that no request went out.
  onLoop([&] { room_->enter(); });
  std::atomic<int> completions{0};
  // Both exits run in one loop task, so no answer to the first can be handled on the loop between
  // them. The different increments tell which completion ran: 1 is the first alone, 10 the second
  // alone, 11 both.
  onLoop([&] {
    room_->exit([&] { ++completions; });
    room_->exit([&] { completions += 10; });
  });
  ASSERT_TRUE(waitForCalls(3));
  ASSERT_TRUE(waitFor([&] { return completions.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  workerOf(*room_);
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(operations(), (std::vector<std::string>{"onEnterRoom", "onRoomUniqueId", "onExitRoom"}));
  EXPECT_EQ(loginsOf("login").size(), 1u);
  EXPECT_EQ(loginsOf("logout").size(), 1u);
}

// A refused exit leaves the state at Created, drops the completion and sends no logout, but the
// caller still gets onExitRoom with reason 0 and is not left waiting.
TEST_F(RoomTest, ExitOfARoomThatNeverEnteredIsAnsweredWithoutARequest) {
  std::atomic<int> completions{0};
  room_ = onLoop([&] {
    std::shared_ptr<Room> room = Room::create(loop_, params());
    room->exit([&] { ++completions; });
    return room;
  });
  ASSERT_TRUE(waitForCalls(1));
  workerOf(*room_);
  EXPECT_EQ(callback_->descriptions(), (std::vector<std::string>{"onExitRoom(0)"}));
  EXPECT_EQ(completions.load(), 0);
  EXPECT_EQ(onLoop([&] { return room_->state(); }), RoomStates::Created);
  EXPECT_TRUE(loginsOf("logout").empty());
}

TEST_F(RoomTest, MixedAudioSourceIsRegisteredFromEnterToExit) {
  room_ = enter(params("room-mix"));
  ASSERT_TRUE(waitForCalls(2));
  // The mixed source stands for the whole room, so the room id serves as its user id and its
  // stream id too.
  const std::shared_ptr<RemoteAudioSource> source = MediaRegistry::GetInstance().getRemoteAudioSource("room-mix");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->userId(), "room-mix");
  EXPECT_EQ(source->streamId(), "room-mix");
  EXPECT_TRUE(onLoop([&] { return room_->hasMixedAudioSourceForTesting(); }));
  // Turns the engine's send hooks into numbers on the loop: 1 or 0 for a single function, the size
  // for a list. Four ones mean that each kind is installed exactly once.
  const auto hooks = onLoop([&] {
    const MediaEngine& engine = *room_->mediaEngine();
    return std::vector<size_t>{engine.audioRtpSendFunction ? 1u : 0u, engine.audioRtcpSendFunctions.size(),
                               engine.videoRtpSendFunction ? 1u : 0u, engine.videoRtcpSendFunctions.size()};
  });
  EXPECT_EQ(hooks, (std::vector<size_t>{1, 1, 1, 1}));
  // A reader's pull reaches the room while it is in.
  std::vector<uint8_t> buffer(320, 0x55);
  // The frame only points into the buffer, which must outlive the pull. The buffer starts at 0x55
  // so that written silence can be told from bytes nobody touched.
  AudioFrame frame;
  frame.data_ = buffer.data();
  frame.length_ = static_cast<int32_t>(buffer.size());
  source->GetAudioData(&frame);
  // The format marks a pull that reached the room; once the source is cut off it stays 0.
  EXPECT_EQ(frame.format_, kAudioFormatPcm16);
  // The first pull is reported once.
  ASSERT_TRUE(waitFor([&] { return callback_->count("onFirstMixedAudioFrame") == 1; }));

  onLoop([&] { room_->exit([] {}); });
  ASSERT_TRUE(waitFor([&] { return callback_->count("onExitRoom") == 1; }));
  // The lookup is empty as soon as onExitRoom has been seen, so the source has to be withdrawn
  // before that report is delivered.
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource("room-mix"), nullptr);
  EXPECT_FALSE(onLoop([&] { return room_->hasMixedAudioSourceForTesting(); }));
  // A reader that still holds the source gets silence: no pull any more.
  AudioFrame after;
  std::fill(buffer.begin(), buffer.end(), 0x55);
  after.data_ = buffer.data();
  after.length_ = static_cast<int32_t>(buffer.size());
  source->GetAudioData(&after);
  EXPECT_EQ(after.format_, 0);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
}

// Here the room goes away without an exit, so destruction itself has to unregister the source and
// cut it off from readers that still hold it.
TEST_F(RoomTest, MixedAudioSourceIsWithdrawnWhenAnEnteredRoomIsDestroyed) {
  room_ = enter(params("room-mix-gone"));
  ASSERT_TRUE(waitForCalls(2));
  const std::shared_ptr<RemoteAudioSource> source = MediaRegistry::GetInstance().getRemoteAudioSource("room-mix-gone");
  ASSERT_NE(source, nullptr);
  dropRoom();
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource("room-mix-gone"), nullptr);
  // A reader that kept the source no longer reaches the room.
  std::vector<uint8_t> buffer(320, 0x55);
  AudioFrame frame;
  frame.data_ = buffer.data();
  frame.length_ = static_cast<int32_t>(buffer.size());
  source->GetAudioData(&frame);
  EXPECT_EQ(frame.format_, 0);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(RoomTest, DestroyedWhileExitingReportsExitAfterWhatWasQueued) {
  // With no answer to the logout the room stays in Exiting, which leaves the exit report to its
  // destruction.
  server_->script({{"method", "logout"}, {"silent", true}});
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  onLoop([&] { room_->exit([] {}); });

  // The worker is held while a unique-id report queues behind it; the
  // destruction must not overtake that report.
  CountDownLatch gate(1);
  room_->callbackPool()->run([&gate] { gate.wait(); });
  // The gate is opened from a separate thread, since this one goes on to destroy the room while
  // the worker is still blocked.
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.countDown();
  });
  onLoop([&] {
    // Queues the report and drops the room in one loop task, so nothing else on the loop can come
    // between them.
    room_->onRoomUniqueIdInLoop("room-1", "late-uid");
    room_.reset();
  });
  opener.join();
  // The pool was handed to the reaper (the loop never waits for a report);
  // once it has been stopped everything is in.
  ThreadPoolReaper::instance().drain();
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"onEnterRoom", "onRoomUniqueId", "onRoomUniqueId", "onExitRoom"}));
  // An exit answered by destruction carries reason 0, like an ordinary one.
  EXPECT_EQ(callback_->calls("onExitRoom").at(0).numbers[0], 0);
}

TEST_F(RoomTest, LastReferenceOffTheLoopIsDestroyedOnTheLoop) {
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  // Held weakly so that the test does not keep the pool alive; expiry then shows that the room and
  // the reaper have both let go.
  std::weak_ptr<ThreadPool> pool = room_->callbackPool();
  std::shared_ptr<Room> held = room_;
  // Leaves held as the last reference, so the reset further down is the one that triggers
  // destruction.
  onLoop([&] { room_.reset(); });

  CountDownLatch loopHeld(1);
  CountDownLatch release(1);
  std::atomic<bool> destroyedOnLoop{false};
  // Keeps the loop busy so that a deletion handed to it cannot run yet. A pool still alive after
  // held.reset() therefore means the room waited for the loop and was not destroyed on the
  // releasing thread.
  loop_->runInLoop([&] {
    loopHeld.countDown();
    release.wait();
  });
  loopHeld.wait();
  held.reset();  // a signalling or engine thread letting go
  EXPECT_FALSE(pool.expired()) << "destroyed off the room loop";
  release.countDown();
  // Queued behind the room's deletion; the loop hands the pool to the
  // reaper, which stops it on its own thread.
  onLoop([&] { destroyedOnLoop = true; });
  // The pool is stopped on the reaper's thread, so its expiry can be checked only after the drain.
  ThreadPoolReaper::instance().drain();
  EXPECT_TRUE(pool.expired());
  EXPECT_TRUE(destroyedOnLoop.load());
}

// The counterpart of the test above: when the loop no longer accepts the deletion, the room has to
// be destroyed by the releasing thread.
TEST_F(RoomTest, LastReferenceWhileTheLoopQuitsStillDestroysTheRoom) {
  // A loop of its own: this one is stopped under the room.
  auto otherThread = std::make_unique<net::EventLoopThread>("room_mgr");
  net::EventLoop* other = otherThread->startLoop();
  std::promise<std::shared_ptr<Room>> made;
  other->runInLoop([&] { made.set_value(Room::create(other, params("room-quit"))); });
  std::shared_ptr<Room> held = made.get_future().get();
  std::weak_ptr<ThreadPool> pool = held->callbackPool();

  CountDownLatch loopHeld(1);
  CountDownLatch release(1);
  other->runInLoop([&] {
    loopHeld.countDown();
    release.wait();
  });
  loopHeld.wait();
  // stop() gets its own thread because the loop is still held in release.wait() and cannot finish
  // until this thread releases it.
  std::thread stopper([&] { otherThread->stop(); });
  ASSERT_TRUE(waitFor([&] { return other->quitting(); }));
  // The loop refuses new tasks now; the room must not be lost with its
  // threads still running.
  held.reset();
  // Checked while the loop is still blocked and without a drain, so both the room and its pool
  // must be gone by the time reset() returns.
  EXPECT_TRUE(pool.expired());
  release.countDown();
  stopper.join();
}

TEST_F(RoomTest, LastReferencesDroppedOffTheLoopWhileItRunsFreeLeaveNothingBehind) {
  // The loop is free, so it may delete each room while the releasing thread
  // is still leaving the room's loop lock (ThreadSanitizer sees a lock used
  // after its room is gone when the deletion does not wait for that).
  constexpr int kRooms = 200;
  // Repeated because the overlap depends on timing, and one round could easily miss it.
  for (int i = 0; i < kRooms; ++i) {
    std::shared_ptr<Room> held = onLoop([&] { return Room::create(loop_, params("room-free")); });
    std::weak_ptr<Room> gone = held;
    std::thread releaser([&] { held.reset(); });
    releaser.join();
    // The deletion was queued before the releasing thread was joined, so this empty task runs
    // behind it and the room must be gone afterwards.
    onLoop([] {});
    ASSERT_TRUE(gone.expired()) << "room " << i;
  }
  ThreadPoolReaper::instance().drain();
}

TEST_F(RoomTest, DetachedRoomPostsNothingFromLateCallbacks) {
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  // From here on the room has no loop to post to, so late callbacks must be dropped and not run on
  // the calling thread.
  onLoop([&] { room_->detachLoop(); });
  EXPECT_EQ(room_->loop(), nullptr);
  // As the signalling thread would call it.
  room_->onRoomUniqueId("room-1", "late");
  room_->onExitRoom("room-1", Status::OK(), 0);
  onLoop([] {});
  workerOf(*room_);
  EXPECT_EQ(callback_->size(), 2u);
  // The late exit must not move the state either. This onLoop uses the fixture's loop, which goes
  // on running after the room is detached.
  EXPECT_EQ(onLoop([&] { return room_->state(); }), RoomStates::Entered);
}

TEST_F(RoomTest, CallbackOnTheLoopThreadRunsAtOnceWithoutTheLoopLock) {
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  net::EventLoop* seen = nullptr;
  onLoop([&] {
    // The completion reads the loop under the loop lock, as the manager's
    // clean-up may.
    room_->exit([&] { seen = room_->loop(); });
    // On the loop thread the call is handled before it returns, which is why seen can be checked
    // on the next line. If the loop lock were held during the call, loop() would ask for it again
    // on the same thread.
    room_->onExitRoom("room-1", Status::OK(), 0);
    EXPECT_EQ(seen, loop_);
  });
  ASSERT_TRUE(waitForCalls(3));
  EXPECT_EQ(callback_->calls().back().describe(), "onExitRoom(0)");
}

TEST_F(RoomTest, StateChangesLogUnderTheStateMachinesOwnSource) {
  // Has to exist before enter(), or the first state change would be missed.
  state_testing::LogCapture capture;
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  onLoop([&] { room_->enter(); });  // refused: Entered to Entering
  int changes = 0;
  for (const state_testing::LogLine& line : state_testing::LogCapture::snapshot()) {
    // The signalling client's own room machine writes on its thread.
    if (line.text.find("Room : ") == std::string::npos || line.text.find("room_mgr") == std::string::npos) continue;
    ++changes;
    EXPECT_NE(line.text.find("room_state"), std::string::npos) << line.text;
  }
  // The three lines are the change to Entering, the change to Entered and the refused second
  // enter, which is logged too.
  EXPECT_EQ(changes, 3);
}

TEST_F(RoomTest, ExitReasonReachesTheCallbackUnchanged) {
  room_ = enter(params());
  ASSERT_TRUE(waitForCalls(2));
  std::atomic<int> completions{0};
  // Exit and the handed-in reply share one loop task, so reason 2 is handled before the service's
  // real answer can be.
  onLoop([&] {
    room_->exit([&] { ++completions; });
    // The reply as the signalling thread hands it over.
    room_->onExitRoomInLoop("room-1", Status::OK(), 2);
  });
  ASSERT_TRUE(waitForCalls(3));
  EXPECT_EQ(callback_->calls("onExitRoom").at(0).numbers[0], 2);
  EXPECT_EQ(completions.load(), 1);
  // The service's own answer comes later and is refused by the state table.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  onLoop([] {});
  workerOf(*room_);
  // The real answer finds the room already Exited, so neither a second report nor a second
  // completion may follow.
  EXPECT_EQ(callback_->count("onExitRoom"), 1u);
  EXPECT_EQ(completions.load(), 1);
}

}  // namespace
}  // namespace mervo
