/*
 * Keeps tasks in a map ordered by time and moves a simulated clock from one to the next. Wait()
 * and RunUntil() both work through RunNext(), which takes a single task per call. The factory and
 * its events share one Core, whose mutex guards the tasks and the events' signals. Tasks run with
 * that mutex released, so they can post more work or set events.
 */
#include "vesmo/testing/simulated_clock_events.h"

#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace vesmo {
namespace test {

struct SimulatedClockEventFactory::Core {
  explicit Core(SimulatedClock* c) : clock(c) {}

  // Never moves the clock back, so an overdue task runs at the present time.
  void AdvanceTo(int64_t at_us) {
    const int64_t now_us = clock->TimeInMicroseconds();
    if (at_us > now_us) clock->AdvanceTimeMicroseconds(at_us - now_us);
  }

  // Runs the earliest task due by deadline_us, the clock moved to its time;
  // false when there is none.
  bool RunNext(int64_t deadline_us) {
    std::function<void()> task;
    int64_t at_us = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (tasks.empty() || tasks.begin()->first.first > deadline_us) return false;
      at_us = tasks.begin()->first.first;
      // Taken out of the map before it runs, so the lock can be dropped and the task may change
      // the map itself.
      task = std::move(tasks.begin()->second);
      tasks.erase(tasks.begin());
    }
    AdvanceTo(at_us);
    task();
    return true;
  }

  SimulatedClock* const clock;
  mutable std::mutex mutex;
  // By due time, then posting order.
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> tasks;
  // Makes the keys unique: without it, emplace would drop a second task posted for the same time.
  uint64_t next_order = 0;
};

namespace {

class SimulatedClockEvent : public EventWrapper {
 public:
  using Core = SimulatedClockEventFactory::Core;
  explicit SimulatedClockEvent(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  bool Set() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    signaled_ = true;
    return true;
  }

  EventTypeWrapper Wait(unsigned long max_time_ms) override {
    const bool infinite = max_time_ms == kEventInfinite;
    const int64_t now_us = core_->clock->TimeInMicroseconds();
    // With the clock at 5000000 us, a wait of 80 ms ends at 5080000; an infinite wait makes every
    // task count as due.
    const int64_t deadline_us =
        infinite ? std::numeric_limits<int64_t>::max() : now_us + static_cast<int64_t>(max_time_ms) * 1000;
    while (!TakeSignal()) {
      if (!core_->RunNext(deadline_us)) {
        // Another thread may have set the event since the loop's check, and its signal would
        // otherwise be reported as a time-out.
        if (TakeSignal()) break;
        if (!infinite) core_->AdvanceTo(deadline_us);
        return kEventTimeout;
      }
    }
    return kEventSignaled;
  }

 private:
  // Reads and clears in one locked step, so a signal ends a single wait.
  bool TakeSignal() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    const bool signaled = signaled_;
    signaled_ = false;
    return signaled;
  }

  const std::shared_ptr<Core> core_;
  bool signaled_ = false;  // guarded by core_->mutex
};

}  // namespace

SimulatedClockEventFactory::SimulatedClockEventFactory(SimulatedClock* clock)
    : clock_(clock), core_(std::make_shared<Core>(clock)) {}

SimulatedClockEventFactory::~SimulatedClockEventFactory() {
  // Declared before the lock, hence destroyed after it is released: destroying a task's captures
  // may run code that needs this mutex.
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(core_->mutex);
  dropped.swap(core_->tasks);
}

std::unique_ptr<EventWrapper> SimulatedClockEventFactory::CreateEvent() {
  return std::make_unique<SimulatedClockEvent>(core_);
}

void SimulatedClockEventFactory::PostAt(int64_t at_us, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->tasks.emplace(std::make_pair(at_us, core_->next_order++), std::move(task));
}

void SimulatedClockEventFactory::PostDelayed(int64_t delay_ms, std::function<void()> task) {
  PostAt(clock_->TimeInMicroseconds() + delay_ms * 1000, std::move(task));
}

void SimulatedClockEventFactory::RunUntil(int64_t until_us) {
  // The map is read afresh each round, so tasks posted by a running task are included if due in
  // time.
  while (core_->RunNext(until_us)) {
  }
  core_->AdvanceTo(until_us);
}

std::optional<int64_t> SimulatedClockEventFactory::NextTaskUs() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->tasks.empty()) return std::nullopt;
  return core_->tasks.begin()->first.first;
}

size_t SimulatedClockEventFactory::pending_tasks() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->tasks.size();
}

}  // namespace test
}  // namespace vesmo
