/*
 * Checks the keep-alive schedule on a loop whose clock the tests advance by hand, so times compare
 * to the millisecond. The fixture's callbacks note the loop time of each keep-alive and time-out,
 * and operations on the heartbeat run as closures on the loop. The tests then compare the noted
 * times, the stage and the logged stage changes with what is expected.
 */
#include "mervo/modules/transport/ice_heartbeat.h"

#include "mervo/modules/transport/ice_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mervo {
namespace {

using testing_support::LogCapture;
using testing_support::ManualLoopThread;

class IceHeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.run([this] {
      heartbeat_ = std::make_shared<IceHeartbeat>(loop_.loop());
      heartbeat_->setHeartbeatCallback([this] { record(beats_); });
      heartbeat_->setTimeoutCallback([this] { record(timeouts_); });
    });
  }
  void TearDown() override {
    loop_.run([this] { heartbeat_.reset(); });
  }

  // Called on the loop from the callbacks while the test thread reads, hence the lock here and the
  // copies the getters return.
  void record(std::vector<int64_t>& into) {
    std::lock_guard<std::mutex> lock(mutex_);
    into.push_back(loop_.nowMs());
  }
  std::vector<int64_t> beats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return beats_;
  }
  std::vector<int64_t> timeouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
  }
  void onLoop(void (IceHeartbeat::*operation)()) {
    loop_.run([this, operation] { (heartbeat_.get()->*operation)(); });
  }
  int32_t stage() {
    // Written by the closure on the loop and read here. The closure refers to this local, so the
    // helper relies on run returning only after the closure has finished.
    std::atomic<int32_t> stage{-1};
    loop_.run([&] { stage = heartbeat_->stage(); });
    return stage;
  }

  // Keep-alive times with no answer at all after a start at `start`.
  static std::vector<int64_t> silentSchedule(int64_t start) {
    // The tick at 5 s ends stage 0 and sends at once. Stage 1 then ticks at 6 to 15 s, stage 2 at
    // 15.5 to 20 s and stage 3 from 20.2 s. The tenth tick of stage 3, at 22 s, is the time-out
    // and sends nothing, so the list ends at 21.8 s with 2 + 10 + 10 + 9 = 31 entries.
    std::vector<int64_t> times = {start, start + 5000};
    for (int64_t t = 6000; t <= 15000; t += 1000) times.push_back(start + t);
    for (int64_t t = 15500; t <= 20000; t += 500) times.push_back(start + t);
    for (int64_t t = 20200; t <= 21800; t += 200) times.push_back(start + t);
    return times;
  }

  // Declared first and so destroyed last, after the loop and the heartbeat that log into it.
  LogCapture log_{kLogDebug};
  ManualLoopThread loop_;
  std::shared_ptr<IceHeartbeat> heartbeat_;
  std::mutex mutex_;
  std::vector<int64_t> beats_;
  std::vector<int64_t> timeouts_;
};

TEST_F(IceHeartbeatTest, SilenceEscalatesThroughTheStagesAndTimesOutOnceAt22Seconds) {
  onLoop(&IceHeartbeat::start);
  onLoop(&IceHeartbeat::start);  // a second start sends nothing more
  loop_.advance(40000);

  EXPECT_EQ(beats(), silentSchedule(0));
  EXPECT_EQ(beats().size(), 31u);
  EXPECT_EQ(timeouts(), std::vector<int64_t>{22000});
  EXPECT_EQ(stage(), IceHeartbeat::kTimedOutStage);
  for (const char* change : {"IceHeartbeat stage from 0 to 1", "IceHeartbeat stage from 1 to 2",
                             "IceHeartbeat stage from 2 to 3", "IceHeartbeat stage from 3 to 4"}) {
    EXPECT_EQ(log_.count(change), 1) << change;
  }
}

TEST_F(IceHeartbeatTest, AnAnswerRestartsTheScheduleAtTheNextTick) {
  struct Case {
    const char* name;
    int64_t answerAtMs;
    int64_t restartAtMs;  // the next tick of the stage the answer came in
    const char* stageLog;  // null: the stage stays 0
  };
  const Case cases[] = {
      {"answer between two stage-0 ticks keeps stage 0", 2000, 5000, nullptr},
      {"answer during stage 2 returns to stage 0", 16000, 16500, "IceHeartbeat stage from 2 to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new heartbeat at stage 0. The loop and its clock carry on from the case
    // before, which is why times below are taken relative to the start.
    TearDown();
    SetUp();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      beats_.clear();
    }
    const int64_t start = loop_.nowMs();
    // The log also spans the cases, so only the increase counts.
    const int stageLogsBefore = c.stageLog ? log_.count(c.stageLog) : 0;
    onLoop(&IceHeartbeat::start);
    loop_.advance(c.answerAtMs);
    onLoop(&IceHeartbeat::onResponseReceived);
    loop_.advance(c.restartAtMs - c.answerAtMs);
    EXPECT_EQ(stage(), 0);
    loop_.advance(5000);

    const std::vector<int64_t> all = beats();
    std::vector<int64_t> fromRestart;
    for (const int64_t t : all) {
      // Drops the keep-alives before the restart: in the second case those up to 16 s go and 16.5
      // s and 21.5 s stay.
      if (t >= start + c.restartAtMs) fromRestart.push_back(t - start);
    }
    // One keep-alive at the restart, the next a full 5 s later.
    EXPECT_EQ(fromRestart, (std::vector<int64_t>{c.restartAtMs, c.restartAtMs + 5000}));
    if (c.stageLog) {
      EXPECT_EQ(log_.count(c.stageLog), stageLogsBefore + 1);
    }
    EXPECT_TRUE(timeouts().empty());
  }
}

TEST_F(IceHeartbeatTest, AfterATimeOutOnlyRestartRevivesIt) {
  onLoop(&IceHeartbeat::start);
  loop_.advance(22000);
  ASSERT_EQ(timeouts().size(), 1u);
  const size_t beatsAtTimeout = beats().size();

  onLoop(&IceHeartbeat::start);
  loop_.advance(10000);
  EXPECT_EQ(beats().size(), beatsAtTimeout);

  onLoop(&IceHeartbeat::restart);
  // The restart sends one keep-alive at once, without waiting for the first tick.
  EXPECT_EQ(beats().size(), beatsAtTimeout + 1);
  EXPECT_EQ(stage(), 0);
  loop_.advance(22000);
  EXPECT_EQ(timeouts().size(), 2u);
}

TEST_F(IceHeartbeatTest, DestroyedWhileATimerIsPendingNoTickReachesIt) {
  onLoop(&IceHeartbeat::start);
  // At 6 s the repeating timer of stage 1 is running and the time-out is 16 s away, so the 30 s
  // below would show both further keep-alives and the time-out if ticks still arrived.
  loop_.advance(6000);
  const size_t beatsBefore = beats().size();
  loop_.run([this] { heartbeat_.reset(); });
  loop_.advance(30000);
  EXPECT_EQ(beats().size(), beatsBefore);
  EXPECT_TRUE(timeouts().empty());
  EXPECT_TRUE(log_.contains("IceHeartbeat dtor"));
}

TEST(IceHeartbeatStandaloneTest, WithoutASharedOwnerItCannotMakeTimers) {
  ManualLoopThread loop;
  std::atomic<bool> threw{false};
  loop.run([&] {
    IceHeartbeat heartbeat(loop.loop());
    // Caught inside the closure, since the exception is thrown on the loop's side and not in the
    // test body.
    try {
      heartbeat.start();
    } catch (const std::bad_weak_ptr&) {
      threw = true;
    }
  });
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace mervo
