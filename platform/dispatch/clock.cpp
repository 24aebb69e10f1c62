#include "platform/dispatch/clock.h"

#include "platform/dispatch/timer_scheduler.h"

#include <mutex>
#include <utility>

namespace platform::dispatch {

namespace {

// Never destroyed: the timer thread may still read the clock while the
// process runs its static destructors.
std::mutex& clockMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<Clock>& installedClock() {
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SteadyClock>());
  return *clock;
}

}  // namespace

void ManualClock::advance(Duration by) {
  const TimePoint target = addSaturated(now(), by < Duration::zero() ? Duration::zero() : by);
  if (currentClock().get() == this) {
    detail::TimerScheduler::instance().advanceManualClock(*this, target);
  } else {
    set(target);
  }
}

std::shared_ptr<Clock> currentClock() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return installedClock();
}

std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SteadyClock>();
  std::shared_ptr<Clock> previous;
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    previous = std::exchange(installedClock(), std::move(clock));
  }
  // The timer thread waits by the old clock; let it look again.
  detail::TimerScheduler::instance().clockChanged();
  return previous;
}

TimePoint addSaturated(TimePoint t, Duration delay) {
  if (delay > Duration::zero() && t.time_since_epoch() > TimePoint::max().time_since_epoch() - delay) {
    return TimePoint::max();
  }
  return t + delay;
}

}  // namespace platform::dispatch
