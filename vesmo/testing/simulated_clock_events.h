#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"

namespace vesmo {
namespace test {

// Events and scheduled work on one SimulatedClock, so a chain that sleeps on
// its events (a jitter buffer waiting for a frame, a receiver waiting for a
// render time) runs a whole replay on one thread faster than real time.
//
// A Wait() on an event that is not set moves the clock on towards its
// time-out, stopping at each scheduled task due by then to run it (in time
// order, tasks of the same time in posting order). It returns kEventSignaled
// as soon as the event is set, by such a task or by another thread, and
// kEventTimeout with the clock at the time-out otherwise. An infinite wait
// with nothing scheduled returns kEventTimeout at once: nothing in simulated
// time could set the event any more.
//
// Waits and RunUntil() belong to one thread at a time; tasks run on it and
// should not wait themselves. Posting and setting work from any thread.
class SimulatedClockEventFactory : public EventFactory {
 public:
  explicit SimulatedClockEventFactory(SimulatedClock* clock);
  ~SimulatedClockEventFactory() override;
  SimulatedClockEventFactory(const SimulatedClockEventFactory&) = delete;
  SimulatedClockEventFactory& operator=(const SimulatedClockEventFactory&) = delete;

  // The events may outlive the factory; their waits then only move the clock.
  std::unique_ptr<EventWrapper> CreateEvent() override;

  // Runs the task once the clock reaches at_us (at once, on the next wait,
  // when that time has passed).
  void PostAt(int64_t at_us, std::function<void()> task);
  void PostDelayed(int64_t delay_ms, std::function<void()> task);

  // Moves the clock to until_us (never back), running the tasks due on the way.
  void RunUntil(int64_t until_us);

  std::optional<int64_t> NextTaskUs() const;
  size_t pending_tasks() const;
  SimulatedClock* clock() const { return clock_; }

  // Shared by the factory and its events.
  struct Core;

 private:
  SimulatedClock* const clock_;
  const std::shared_ptr<Core> core_;
};

}  // namespace test
}  // namespace vesmo
