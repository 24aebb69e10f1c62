/*
 * Checks where simulated time stands and which tasks have run after waits and RunUntil(). The
 * table-driven test covers a single wait on one event, with tasks that may or may not set it. The
 * separate tests cover how signals are consumed, the order of tasks, and two events on one
 * schedule. Everything runs on the test's own thread, so the expected times are exact.
 */
#include "vesmo/testing/simulated_clock_events.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vesmo {
namespace test {
namespace simulated_clock_events_test {

// Not zero, which leaves room to post a task before the start.
constexpr int64_t kStartUs = 5000000;

struct WaitCase {
  const char* name;
  bool set_before;                 // the event is already set when the wait begins
  std::vector<int64_t> tasks_ms;   // tasks after the start; each sets the event when listed in sets
  // Parallel to tasks_ms and of the same length: sets[i] tells whether task i sets the event.
  std::vector<bool> sets;
  unsigned long wait_ms;
  EventTypeWrapper result;
  int64_t clock_after_ms;          // since the start
  size_t tasks_left;
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) { return os << c.name; }

class SimulatedClockEventWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SimulatedClockEventWaitTest, MovesTheClockAndRunsDueTasks) {
  const WaitCase& c = GetParam();
  SimulatedClock clock(kStartUs);
  SimulatedClockEventFactory factory(&clock);
  std::unique_ptr<EventWrapper> event = factory.CreateEvent();
  std::vector<int64_t> ran_at_ms;
  for (size_t i = 0; i < c.tasks_ms.size(); ++i) {
    const bool sets = c.sets[i];
    // The loop's own flag is captured by value because it is gone when the task runs. Tasks left
    // at the end refer to locals destroyed before the factory, which drops them without running
    // them.
    factory.PostAt(kStartUs + c.tasks_ms[i] * 1000, [&, sets] {
      ran_at_ms.push_back((clock.TimeInMicroseconds() - kStartUs) / 1000);
      if (sets) event->Set();
    });
  }
  if (c.set_before) event->Set();

  EXPECT_EQ(event->Wait(c.wait_ms), c.result);
  EXPECT_EQ(clock.TimeInMicroseconds() - kStartUs, c.clock_after_ms * 1000);
  // Shows the tasks that did not run, which ran_at_ms cannot. With tasks at 10, 30 and 50 ms and
  // the second one setting the event, the wait ends at 30 and one task is left.
  EXPECT_EQ(factory.pending_tasks(), c.tasks_left);
  // Each task that ran saw the clock at its own time.
  for (size_t i = 0; i < ran_at_ms.size(); ++i) EXPECT_EQ(ran_at_ms[i], c.tasks_ms[i]);
}

// The deadline is inclusive: with a wait of 80 ms, a task at 80 still runs and sets the event,
// while one at 81 stays. Likewise a zero wait runs the task at 0 but not the one at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedClockEventWaitTest,
    ::testing::Values(
        WaitCase{"NothingScheduledTimesOutAtTheTimeOut", false, {}, {}, 80, kEventTimeout, 80, 0},
        WaitCase{"AlreadySetReturnsWithoutMovingTheClock", true, {10}, {true}, 80, kEventSignaled, 0, 1},
        WaitCase{"TaskThatSetsEndsTheWaitAtItsTime", false, {10, 30, 50}, {false, true, true}, 80, kEventSignaled, 30,
                 1},
        WaitCase{"TasksThatDoNotSetRunAndTheWaitTimesOut", false, {10, 20}, {false, false}, 80, kEventTimeout, 80, 0},
        WaitCase{"TaskAfterTheTimeOutStaysScheduled", false, {81}, {true}, 80, kEventTimeout, 80, 1},
        WaitCase{"TaskAtTheTimeOutStillRuns", false, {80}, {true}, 80, kEventSignaled, 80, 0},
        WaitCase{"ZeroWaitRunsOnlyWhatIsDueNow", false, {0, 1}, {true, true}, 0, kEventSignaled, 0, 1},
        WaitCase{"InfiniteWaitRunsUntilSet", false, {10, 100000}, {false, true}, kEventInfinite, kEventSignaled,
                 100000, 0},
        WaitCase{"InfiniteWaitWithNothingLeftGivesUp", false, {10}, {false}, kEventInfinite, kEventTimeout, 10, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(SimulatedClockEventTest, SetIsConsumedByOneWait) {
  SimulatedClock clock(kStartUs);
  SimulatedClockEventFactory factory(&clock);
  std::unique_ptr<EventWrapper> event = factory.CreateEvent();
  event->Set();
  // The signal is a flag and not a count, so the second Set() adds nothing and the second wait
  // runs its full 50 ms.
  event->Set();
  EXPECT_EQ(event->Wait(50), kEventSignaled);
  EXPECT_EQ(event->Wait(50), kEventTimeout);
  EXPECT_EQ(clock.TimeInMicroseconds(), kStartUs + 50000);
}

TEST(SimulatedClockEventTest, TasksRunInTimeThenPostingOrderAndMayPostMore) {
  SimulatedClock clock(kStartUs);
  SimulatedClockEventFactory factory(&clock);
  std::vector<std::string> order;
  factory.PostDelayed(20, [&] { order.push_back("b@20"); });
  factory.PostDelayed(10, [&] {
    order.push_back("a@10");
    // Due before the other task of 20 ms: runs before it.
    factory.PostDelayed(5, [&] { order.push_back("posted@15"); });
  });
  factory.PostDelayed(20, [&] { order.push_back("c@20"); });
  // A time already passed does not turn the clock back.
  factory.PostAt(kStartUs - 1000, [&] { order.push_back("late@0"); });

  // The late task has the smallest key and goes first, with the clock still at the start. The task
  // posted from 10 ms lands at 15, ahead of both at 20, which are on the limit and still run.
  factory.RunUntil(kStartUs + 20000);
  EXPECT_EQ(order, (std::vector<std::string>{"late@0", "a@10", "posted@15", "b@20", "c@20"}));
  EXPECT_EQ(clock.TimeInMicroseconds(), kStartUs + 20000);
  EXPECT_EQ(factory.NextTaskUs(), std::nullopt);
}

TEST(SimulatedClockEventTest, WaitsOfSeveralEventsShareTheSchedule) {
  SimulatedClock clock(kStartUs);
  SimulatedClockEventFactory factory(&clock);
  std::unique_ptr<EventWrapper> first = factory.CreateEvent();
  std::unique_ptr<EventWrapper> second = factory.CreateEvent();
  factory.PostDelayed(10, [&] { second->Set(); });
  factory.PostDelayed(20, [&] { first->Set(); });
  // The first event's wait runs the task for the second one on the way.
  EXPECT_EQ(first->Wait(100), kEventSignaled);
  EXPECT_EQ(clock.TimeInMicroseconds(), kStartUs + 20000);
  // The signal given at 10 ms was kept, so this wait returns without moving the clock.
  EXPECT_EQ(second->Wait(100), kEventSignaled);
  EXPECT_EQ(clock.TimeInMicroseconds(), kStartUs + 20000);
}

}  // namespace simulated_clock_events_test
}  // namespace test
}  // namespace vesmo
