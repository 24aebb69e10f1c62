/*
 * Checks TimerQueue's time-outs, repeats and cancellation by moving a manual clock and calling
 * processTimers on the test thread, so expiries are exact and nothing sleeps. The last test
 * instead runs a real loop on its own thread and uses promises to carry counts back. Firing counts
 * and queue size together show whether a timer was re-armed, deleted or left alone.
 */
#include "mervo/common/foundation/net/timer_queue.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace mervo::net {
namespace {

constexpr int64_t kStart = 1000000;

// A loop on the test thread, never looping: timer calls run inline and the
// test drives expiries with a manual clock.
class TimerQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
  }
  void TearDown() override { logSetLevel(savedLevel_); }

  void advanceAndProcess(int64_t ms) {
    clock_.advanceMs(ms);
    queue_.processTimers();
  }

  int savedLevel_ = kLogInfo;
  // Declared first because the loop and the queue are built on it; members are destroyed in
  // reverse, so the clock outlives both.
  ManualClock clock_{kStart};
  EventLoop loop_{clock_};
  TimerQueue queue_{&loop_, clock_};
};

TEST_F(TimerQueueTest, PollTimeoutFollowsTheEarliestTimer) {
  struct Case {
    const char* name;
    int64_t dueInMs;  // < 0: no timer
    int expected;
  };
  const Case cases[] = {
      {"no timer sleeps 10 s", -1, 10000},
      {"already due polls 1 ms, never 0", 0, 1},
      {"due in 1 ms polls 1 ms", 1, 1},
      {"due later polls until then", 250, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock and queue for each case keep an earlier case's timer from deciding the
    // time-out.
    ManualClock clock(kStart);
    TimerQueue queue(&loop_, clock);
    if (c.dueInMs >= 0) queue.addTimer([] {}, kStart + c.dueInMs, 0.0);
    EXPECT_EQ(queue.getTimeout(), c.expected);
  }
}

TEST_F(TimerQueueTest, RepeatingTimerCountsFiringsByInterval) {
  struct Case {
    const char* name;
    double intervalSeconds;
    int expectedFirings;  // over 2500 ms in 100 ms steps
  };
  const Case cases[] = {
      {"half a second fires five times", 0.5, 5},
      {"one second fires twice", 1.0, 2},
      {"zero interval is one-shot", 0.0, 1},
      {"negative interval is one-shot", -1.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int firings = 0;
    // At 0.5 s the timer fires at 500, 1000, 1500, 2000 and 2500 ms; at 1.0 s only 1000 and 2000
    // fit. The -1.0 case starts 1000 ms overdue, so it fires on the first step and is then
    // deleted.
    const int64_t first = clock_.nowMs() + static_cast<int64_t>(c.intervalSeconds * 1000);
    const TimerId id = queue_.addTimer([&] { ++firings; }, first, c.intervalSeconds);
    for (int step = 0; step < 25; ++step) advanceAndProcess(100);
    EXPECT_EQ(firings, c.expectedFirings);
    // Removes the repeating timers; for the one-shots the id is already stale and the call does
    // nothing.
    queue_.cancel(id);
    EXPECT_EQ(queue_.size(), 0u);
  }
}

TEST_F(TimerQueueTest, CallbackCancellingItsOwnRepeatingTimerStopsIt) {
  int firings = 0;
  // Declared before the timer so the callback can capture it by reference; it is assigned before
  // the clock first moves.
  TimerId self;
  self = queue_.addTimer(
      [&] {
        ++firings;
        queue_.cancel(self);
      },
      kStart + 100, 0.1);
  advanceAndProcess(100);
  // Two more intervals pass, in which a re-armed timer would have fired again.
  advanceAndProcess(100);
  advanceAndProcess(100);
  EXPECT_EQ(firings, 1);
  EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(TimerQueueTest, CancelWithinABatchOfEqualExpiriesOnlyPreventsRearming) {
  // Whichever of three equal timers runs first cancels the other two: they
  // still run in this batch, but only the canceller is re-armed.
  int firings[3] = {0, 0, 0};
  TimerId ids[3];
  int first = -1;
  for (int i = 0; i < 3; ++i) {
    ids[i] = queue_.addTimer(
        [&, i] {
          ++firings[i];
          // Later runs only count, so the cancelling happens once.
          if (first >= 0) return;
          first = i;
          for (int j = 0; j < 3; ++j) {
            if (j != i) queue_.cancel(ids[j]);
          }
        },
        kStart + 100, 0.1);
  }
  advanceAndProcess(100);
  EXPECT_EQ(firings[0] + firings[1] + firings[2], 3);
  EXPECT_EQ(queue_.size(), 1u);
  // Only the canceller fires now, at 200 ms after the start: 3 firings from the first batch plus 1
  // make 4.
  advanceAndProcess(100);
  EXPECT_EQ(firings[first], 2);
  EXPECT_EQ(firings[0] + firings[1] + firings[2], 4);
}

TEST_F(TimerQueueTest, StaleAndUnknownIdsAreIgnored) {
  int firings = 0;
  const TimerId oneShot = queue_.addTimer([&] { ++firings; }, kStart + 10, 0.0);
  advanceAndProcess(10);
  queue_.cancel(oneShot);  // already fired and deleted
  queue_.cancel(TimerId());
  const TimerId live = queue_.addTimer([&] { ++firings; }, kStart + 100, 0.0);
  // The sequence is part of the lookup key, so this finds nothing and the live timer still fires,
  // making two firings in total.
  queue_.cancel(TimerId(live.timer(), live.sequence() + 1));  // same address, other sequence
  advanceAndProcess(100);
  EXPECT_EQ(firings, 2);
}

TEST_F(TimerQueueTest, TimersLeftAtDestructionNeverRun) {
  bool ran = false;
  {
    TimerQueue queue(&loop_, clock_);
    // Already due, yet only processTimers runs callbacks; the destructor just deletes the timer.
    queue.addTimer([&] { ran = true; }, kStart, 0.0);
  }
  EXPECT_FALSE(ran);
}

TEST(LoopTimerTest, RunEveryKeepsFiringUntilCancelled) {
  const int savedLevel = logLevel();
  logSetLevel(kLogError);
  {
  EventLoopThread thread("every");
  EventLoop* loop = thread.startLoop();
  constexpr int kWanted = 5;
  int firings = 0;  // loop thread only
  std::promise<void> enough;
  TimerId id = loop->runEvery(0.01, [&] {
    // Equality, not >=, because setting a promise a second time throws.
    if (++firings == kWanted) enough.set_value();
  });
  ASSERT_EQ(enough.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  loop->cancel(id);
  // Cancels and tasks keep their order: once these have run, the timer is gone.
  std::promise<int> afterCancel;
  // The count is read in a task on the loop thread, which is also the one that writes it.
  loop->runInLoop([&] { afterCancel.set_value(firings); });
  const int settled = afterCancel.get_future().get();
  std::promise<int> later;
  // The 0.05 delay spans five 0.01 intervals, so a timer that survived the cancel would have
  // raised the count.
  loop->runAfter(0.05, [&] { later.set_value(firings); });
  EXPECT_EQ(later.get_future().get(), settled);
  EXPECT_GE(settled, kWanted);
  }
  logSetLevel(savedLevel);
}

}  // namespace
}  // namespace mervo::net
