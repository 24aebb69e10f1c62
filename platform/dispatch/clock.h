#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace platform::dispatch {

namespace detail {
class TimerScheduler;
}

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// Interval meaning "never again": a timer with it fires once.
inline constexpr Duration kForever = Duration::max();

// The one monotonic clock every wait, delay and timer reads. Wall-clock time
// is for stamps only and lives elsewhere.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The real monotonic clock; the default.
class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to. While it is the installed clock,
// advance() fires every timer and delayed block that falls due, in due-time
// order (equal times in the order they were scheduled), by posting each onto
// its target queue before it returns; the posted blocks then run on their
// queues as usual, so tests drain those queues before looking.
// advance() on a clock that is not installed only moves its time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{}) : now_(start.time_since_epoch().count()) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint now() const override { return TimePoint(Duration(now_.load())); }
  void advance(Duration by);

 private:
  friend class detail::TimerScheduler;
  void set(TimePoint t) { now_.store(t.time_since_epoch().count()); }

  std::atomic<Duration::rep> now_;
};

// The installed clock (the steady clock unless a test installed another).
std::shared_ptr<Clock> currentClock();

// Installs a clock process-wide and returns the one it replaces; nullptr
// restores the steady clock. Timers keep their due times across the switch,
// so tests cancel their timers before restoring.
std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock);

// Installs a clock for a scope and puts the previous one back.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(setClock(std::move(clock))) {}
  ~ScopedClock() { setClock(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// now + delay without overflow (kForever stays far in the future).
TimePoint addSaturated(TimePoint t, Duration delay);

}  // namespace platform::dispatch
