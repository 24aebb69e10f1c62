#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::dispatch {

// A timer whose event handler runs on a target queue. Created suspended: it
// fires only after resume() and once a schedule is set. Firings that come
// while the handler is still pending or running are merged into one more
// run, so the handler never overlaps itself. Dropping the last reference
// cancels the timer. Thread-safe.
class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  using Handler = std::function<void()>;

  // A repeating period shorter than this is raised to it, so a zero
  // interval cannot spin the timer thread.
  static constexpr Duration kMinimumPeriod = std::chrono::milliseconds(1);

  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  // First firing `startDelay` from now, then every `interval` (kForever:
  // only once). Replaces any earlier schedule, including a firing already
  // due but not yet handled. Leeway is accepted but not used.
  void setTimer(Duration startDelay, Duration interval, Duration leeway);
  // Replaces the handler; a run already under way finishes with the old one.
  void setEventHandler(Handler handler);
  void resume();
  // No handler run starts after cancel() returns; one already running
  // finishes. Works from inside the handler. Releases the handler.
  void cancel();
  bool isCancelled() const;

  const std::shared_ptr<Queue>& targetQueue() const { return target_; }

 private:
  friend std::shared_ptr<TimerSource> createTimerSource(std::shared_ptr<Queue> target);
  explicit TimerSource(std::shared_ptr<Queue> target) : target_(std::move(target)) {}

  void armLocked();
  void disarmLocked();
  void fired(uint64_t generation);
  void deliver();

  const std::shared_ptr<Queue> target_;
  mutable std::mutex mutex_;
  Handler handler_;
  bool resumed_ = false;
  bool cancelled_ = false;
  bool scheduled_ = false;
  TimePoint firstDue_{};
  Duration interval_ = kForever;
  uint64_t entry_ = 0;
  // Bumped by every schedule, so a firing of the old schedule is ignored.
  uint64_t generation_ = 0;
  // Firings not yet handed to the handler; whether a run is posted and not
  // yet begun; whether the handler is running. A firing while the handler
  // runs posts at once, so a queue drained after the firing sees its run.
  uint64_t undelivered_ = 0;
  bool posted_ = false;
  bool running_ = false;
};

// A new, suspended timer on `target` (the global queue when null).
std::shared_ptr<TimerSource> createTimerSource(std::shared_ptr<Queue> target = nullptr);

}  // namespace platform::dispatch
