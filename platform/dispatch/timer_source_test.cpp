#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace platform::dispatch {
namespace timer_source_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kLeeway = milliseconds(10);
constexpr auto kHangGuard = std::chrono::seconds(30);

// A manual clock installed for the test and one serial queue the handlers
// run on; step() moves time one second and waits until the queue is idle.
class ManualTimeTest : public ::testing::Test {
 protected:
  void step() {
    clock_->advance(seconds(1));
    queue_->sync([] {});
  }
  long elapsedSeconds() const {
    return std::chrono::duration_cast<seconds>(clock_->now().time_since_epoch()).count();
  }
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(what + "@" + std::to_string(elapsedSeconds()));
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClock installed_{clock_};
  std::shared_ptr<Queue> queue_ = createSerialQueue("test.timer.target");
  std::mutex mutex_;
  std::vector<std::string> log_;
};

enum class Op { Reschedule, Cancel, ReplaceHandler };

struct TimerRow {
  const char* name;
  int interval;
  std::vector<std::pair<int, Op>> ops;  // second, operation
  int cancelInHandlerAfter;             // 0: the handler never cancels
  bool resume;
  int runSeconds;
  std::vector<std::string> expected;    // handler@second
};

void PrintTo(const TimerRow& row, std::ostream* os) { *os << row.name; }

class TimerScheduleTest : public ManualTimeTest, public ::testing::WithParamInterface<TimerRow> {};

TEST_P(TimerScheduleTest, FiresOnItsSchedule) {
  const TimerRow& row = GetParam();
  auto timer = createTimerSource(queue_);
  const auto interval = seconds(row.interval);
  int fired = 0;
  auto handler = [this, &fired, &row, weak = std::weak_ptr<TimerSource>(timer)](const std::string& tag) {
    return [this, &fired, &row, weak, tag] {
      record(tag);
      if (++fired == row.cancelInHandlerAfter) {
        if (auto t = weak.lock()) t->cancel();
      }
    };
  };
  timer->setTimer(interval, interval, kLeeway);
  timer->setEventHandler(handler("a"));
  if (row.resume) timer->resume();

  for (int t = 1; t <= row.runSeconds; ++t) {
    step();
    for (const auto& [at, op] : row.ops) {
      if (at != t) continue;
      switch (op) {
        case Op::Reschedule: timer->setTimer(interval, interval, kLeeway); break;
        case Op::Cancel: timer->cancel(); break;
        case Op::ReplaceHandler: timer->setEventHandler(handler("b")); break;
      }
    }
  }
  EXPECT_EQ(log(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimerScheduleTest,
    ::testing::Values(
        TimerRow{"FirstFireOneIntervalAfterSchedulingThenEveryInterval", 8, {}, 0, true, 25,
                 {"a@8", "a@16", "a@24"}},
        TimerRow{"RescheduleAt5sOfAn8sTimerFiresAt13sNot8s", 8, {{5, Op::Reschedule}}, 0, true, 22,
                 {"a@13", "a@21"}},
        TimerRow{"CancelBeforeTheFirstFireMeansNever", 8, {{7, Op::Cancel}}, 0, true, 20, {}},
        TimerRow{"CancelAfterAFireStopsLaterOnes", 4, {{5, Op::Cancel}}, 0, true, 20, {"a@4"}},
        TimerRow{"HandlerCancellingItselfFiresOnce", 8, {}, 1, true, 30, {"a@8"}},
        TimerRow{"HandlerCancellingOnItsThirdRunStopsThere", 2, {}, 3, true, 20, {"a@2", "a@4", "a@6"}},
        TimerRow{"ReplacedHandlerTakesTheNextFiring", 8, {{10, Op::ReplaceHandler}}, 0, true, 16,
                 {"a@8", "b@16"}},
        TimerRow{"NeverResumedNeverFires", 2, {}, 0, false, 10, {}}),
    [](const ::testing::TestParamInfo<TimerRow>& info) { return std::string(info.param.name); });

using ManualClockTest = ManualTimeTest;

TEST_F(ManualClockTest, OneAdvanceDeliversDelayedBlocksInDueOrderAndTiesInSchedulingOrder) {
  queue_->after(seconds(5), [this] { record("late"); });
  queue_->after(seconds(3), [this] { record("first"); });
  queue_->after(seconds(4), [this] { record("middle"); });
  queue_->after(seconds(3), [this] { record("tie"); });
  clock_->advance(seconds(10));
  queue_->sync([] {});
  std::vector<std::string> order;
  for (const auto& entry : log()) order.push_back(entry.substr(0, entry.find('@')));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "tie", "middle", "late"}));
}

TEST_F(ManualClockTest, AfterRunsOnlyOnceItsDelayHasPassed) {
  bool ran = false;
  queue_->after(seconds(5), [&] { ran = true; });
  clock_->advance(seconds(5) - milliseconds(1));
  queue_->sync([] {});
  EXPECT_FALSE(ran);
  clock_->advance(milliseconds(1));
  queue_->sync([] {});
  EXPECT_TRUE(ran);
}

TEST_F(ManualClockTest, TimerOnTheMainQueueRunsOnTheMainThread) {
  auto timer = createTimerSource(mainQueue());
  bool ranOnMain = false;
  timer->setEventHandler([&] { ranOnMain = isMainThread(); });
  timer->setTimer(seconds(8), seconds(8), kLeeway);
  timer->resume();
  clock_->advance(seconds(8));
  runMainQueueUntilIdle();
  EXPECT_TRUE(ranOnMain);
  timer->cancel();
}

TEST_F(ManualClockTest, DroppingTheLastReferenceStopsTheTimer) {
  int fired = 0;
  {
    auto timer = createTimerSource(queue_);
    timer->setEventHandler([&] { ++fired; });
    timer->setTimer(seconds(1), seconds(1), kLeeway);
    timer->resume();
    step();
  }
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(fired, 1);
}

// A handler that holds until the test lets it go; the test can fire the
// timer while it runs.
class HeldHandler {
 public:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++running_;
    overlapped_ = overlapped_ || running_ > 1;
    ++runs_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --running_;
  }
  bool waitForRuns(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return runs_ >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  bool overlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int runs_ = 0;
  bool overlapped_ = false;
  bool released_ = false;
};

// Tests drain the target queue after advancing: a firing that comes while the
// handler runs must already be queued then, not posted when the run ends.
TEST_F(ManualClockTest, AFiringWhileTheHandlerRunsIsQueuedBeforeABlockPostedAfterIt) {
  HeldHandler held;
  auto timer = createTimerSource(queue_);
  timer->setEventHandler([&] { held.run(); });
  timer->setTimer(seconds(1), seconds(1), kLeeway);
  timer->resume();
  clock_->advance(seconds(1));
  ASSERT_TRUE(held.waitForRuns(1));
  clock_->advance(seconds(1));
  std::promise<int> runsAtMarker;
  queue_->async([&] { runsAtMarker.set_value(held.runs()); });
  held.release();
  EXPECT_EQ(runsAtMarker.get_future().get(), 2);
  timer->cancel();
}

TEST_F(ManualClockTest, OnAConcurrentQueueFiringsDuringARunGiveOneMoreRunThatNeverOverlaps) {
  HeldHandler held;
  auto timer = createTimerSource(createConcurrentQueue("test.timer.concurrent"));
  timer->setEventHandler([&] { held.run(); });
  timer->setTimer(seconds(1), seconds(1), kLeeway);
  timer->resume();
  clock_->advance(seconds(1));
  ASSERT_TRUE(held.waitForRuns(1));
  for (int i = 0; i < 3; ++i) clock_->advance(seconds(1));
  held.release();
  ASSERT_TRUE(held.waitForRuns(2));
  timer->cancel();
  EXPECT_EQ(held.runs(), 2);
  EXPECT_FALSE(held.overlapped());
}

// The real clock path: the timer thread waits for the due time by itself.
TEST(SteadyClockTest, DelayedBlockRunsWithoutAnyoneAdvancingTime) {
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  globalQueue()->after(milliseconds(1), [&] { ran.set_value(); });
  EXPECT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
}

// A timer parked far in the future (start kForever) leaves the timer thread
// asleep: it used to wake at once, over and over, holding the scheduler's
// lock, so the process burnt a core and other threads waited for the lock.
TEST(SteadyClockTest, ATimerParkedAtForeverLeavesTheTimerThreadAsleep) {
  const auto parked = createTimerSource(globalQueue());
  parked->setEventHandler([] {});
  parked->setTimer(kForever, kForever, Duration::zero());
  parked->resume();
  const auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = cpu();
  std::this_thread::sleep_for(milliseconds(400));
  // Idle threads use next to nothing; a spinning one uses the whole 400 ms.
  EXPECT_LT(cpu() - before, milliseconds(100));
  // A timer due soon is still served.
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  globalQueue()->after(milliseconds(1), [&] { ran.set_value(); });
  EXPECT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
  parked->cancel();
}

}  // namespace timer_source_test
}  // namespace platform::dispatch
