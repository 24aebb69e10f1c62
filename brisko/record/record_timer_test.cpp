// The recorder's timers on a stepped clock: the first tick at once, one run
// per deadline on absolute deadlines, late ticks caught up one by one, and
// cancellation that lets a running handler finish.
#include "brisko/record/record_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace brisko {
namespace {

using std::chrono::milliseconds;

// Handler runs with the clock's time at each run, relative to the start.
class RunLog {
 public:
  // Make the log before the timer: the start time is then that of the first tick, and the log
  // outlives the thread that calls Add.
  explicit RunLog(const RecordClock& clock) : clock_(clock), start_(clock.Now()) {}
  void Add() {
    // Add runs on the timer's thread while Runs is called from the test's.
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(std::chrono::duration_cast<milliseconds>(clock_.Now() - start_).count());
  }
  std::vector<int64_t> Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }

 private:
  const RecordClock& clock_;
  const RecordClock::TimePoint start_;
  std::mutex mutex_;
  std::vector<int64_t> runs_;
};

struct StepRow {
  const char* name;
  std::vector<int> steps_ms;       // one Advance each
  std::vector<int64_t> runs_ms;    // when the handler ran
};
// GoogleTest prints the row's name through this instead of its raw bytes.
void PrintTo(const StepRow& row, std::ostream* os) { *os << row.name; }

class RecordTimerStepTest : public ::testing::TestWithParam<StepRow> {};

TEST_P(RecordTimerStepTest, OneRunPerDeadlineOfTwentyMilliseconds) {
  ManualRecordClock clock;
  RunLog log(clock);
  // Declared after the clock and log its handler uses, so it is destroyed, and its thread joined,
  // before them.
  RecordTimer timer("step", milliseconds(20), [&] { log.Add(); }, &clock);
  // Without this the first tick could run after the first Advance and be logged at 20 instead of
  // 0.
  clock.Settle();
  for (int step : GetParam().steps_ms) clock.Advance(milliseconds(step));
  EXPECT_EQ(log.Runs(), GetParam().runs_ms);
  EXPECT_EQ(timer.ticks(), GetParam().runs_ms.size());
}

// In the 60 row the deadlines 20, 40 and 60 all run late or just in time, each logged at 60. In
// the last row time stands at 25, 40 and 60; a deadline counted from the run at 25 would be 45 and
// miss 40.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordTimerStepTest,
    ::testing::Values(StepRow{"first_tick_at_once", {}, {0}},
                      StepRow{"one_period_one_tick", {20}, {0, 20}},
                      StepRow{"just_short_of_a_period_none", {19}, {0}},
                      StepRow{"small_steps_meet_the_deadline", {10, 9, 1}, {0, 20}},
                      StepRow{"three_periods_at_once_run_three", {60}, {0, 60, 60, 60}},
                      StepRow{"deadlines_stay_absolute", {25, 15, 20}, {0, 25, 40, 60}}),
    [](const ::testing::TestParamInfo<StepRow>& info) { return std::string(info.param.name); });

TEST(RecordTimerTest, ASlowTickIsFollowedByTheTicksItMissedNotMerged) {
  ManualRecordClock clock;
  RunLog log(clock);
  std::atomic<int> runs{0};
  // The first run takes 50 ms: the deadlines at 20 and 40 have passed when
  // it ends, and each still gets its own run.
  RecordTimer timer("slow", milliseconds(20), [&] {
    log.Add();
    // Move, since Advance would wait for this very handler. Time is then 50 with the next deadline
    // at 20, so two more runs follow before it reaches 60.
    if (runs.fetch_add(1) == 0) clock.Move(milliseconds(50));
  }, &clock);
  clock.Settle();
  EXPECT_EQ(log.Runs(), (std::vector<int64_t>{0, 50, 50}));
  // The next deadline is 60, not 50 + 20.
  clock.Advance(milliseconds(10));
  EXPECT_EQ(log.Runs(), (std::vector<int64_t>{0, 50, 50, 60}));
}

TEST(RecordTimerTest, CancelLetsTheRunningHandlerFinishAndStartsNoOther) {
  ManualRecordClock clock;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  RecordTimer timer("cancel", milliseconds(20), [&] {
    // Only the first run uses the promise; setting it twice would throw.
    if (runs.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
    }
  }, &clock);
  // Settle would not return here, as the handler is held inside its first run until release is
  // set.
  entered.get_future().wait();
  timer.cancel();
  EXPECT_FALSE(timer.testCancel()) << "a handler is still running";
  release.set_value();
  while (!timer.testCancel()) std::this_thread::yield();
  // Passes the deadlines 20 to 100. A cancelled timer counts as settled, so this returns without a
  // tick.
  clock.Advance(milliseconds(100));
  EXPECT_EQ(runs.load(), 1);
}

TEST(RecordTimerTest, NotCancelledIsNeverReportedAsCancelled) {
  ManualRecordClock clock;
  RecordTimer timer("idle", milliseconds(20), [] {}, &clock);
  // Lets the first tick finish, so testCancel is true right after cancel and not held back by a
  // running handler.
  clock.Settle();
  EXPECT_FALSE(timer.testCancel());
  timer.cancel();
  EXPECT_TRUE(timer.testCancel());
}

TEST(RecordTimerTest, DestroyedFromItsOwnHandlerEndsWithoutWaitingForItself) {
  ManualRecordClock clock;
  std::promise<void> done;
  std::unique_ptr<RecordTimer> timer;
  std::promise<void> made;
  std::shared_future<void> ready = made.get_future().share();
  timer = std::make_unique<RecordTimer>("self", milliseconds(20), [&] {
    // The thread starts inside make_unique, before timer is assigned; waiting here makes sure
    // reset finds the object.
    ready.wait();
    timer.reset();
    done.set_value();
  }, &clock);
  made.set_value();
  done.get_future().wait();
  EXPECT_EQ(timer, nullptr);
  // The destructor has already detached the timer from the clock, so there is nothing to wait for.
  clock.Advance(milliseconds(100));
}

TEST(RecordTimerTest, TimersOfOneClockAreSteppedTogether) {
  ManualRecordClock clock;
  std::atomic<int> audio{0};
  std::atomic<int> video{0};
  RecordTimer audio_timer("audio", milliseconds(20), [&] { audio.fetch_add(1); }, &clock);
  RecordTimer video_timer("video", milliseconds(67), [&] { video.fetch_add(1); }, &clock);
  for (int i = 0; i < 67; ++i) clock.Advance(milliseconds(20));  // 1340 ms
  // 1340 / 20 is 67, plus the tick at 0.
  EXPECT_EQ(audio.load(), 68);
  // 1340 / 67 is 20, plus the tick at 0. The last deadline falls exactly on the final step, so a
  // deadline equal to now must count.
  EXPECT_EQ(video.load(), 21);  // 0, 67, ... 1340
}

TEST(RecordTimerTest, TheSteadyClockTicksToo) {
  std::atomic<int> runs{0};
  std::promise<void> three;
  RecordTimer timer("steady", milliseconds(2), [&] {
    // fetch_add returns the old value, so 2 marks the third run and the promise is set once.
    if (runs.fetch_add(1) == 2) three.set_value();
  });
  // The limit only keeps a stuck timer from hanging the test; the third tick is due after 4 ms.
  EXPECT_EQ(three.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  timer.cancel();
  while (!timer.testCancel()) std::this_thread::yield();
  const int after = runs.load();
  // Spans five periods, time enough for a stray tick to show.
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(runs.load(), after);
}

}  // namespace
}  // namespace brisko
