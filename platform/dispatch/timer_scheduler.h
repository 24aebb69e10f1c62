#pragma once

#include "platform/dispatch/clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

namespace platform::dispatch::detail {

// Internal: every pending delay and timer of the process, ordered by due
// time. One thread waits for the earliest due time of the installed clock;
// under a ManualClock it only wakes for changes and advance() does the firing.
// A fire callback only posts work onto a queue, never runs user code itself.
class TimerScheduler {
 public:
  using Fire = std::function<void()>;

  static TimerScheduler& instance();

  // Fires at `due`, then every `period` (kForever: once). Returns the id.
  uint64_t add(TimePoint due, Duration period, Fire fire);
  // Nothing happens for an unknown or already finished id.
  void remove(uint64_t id);

  void advanceManualClock(ManualClock& clock, TimePoint target);
  void clockChanged();

  TimerScheduler(const TimerScheduler&) = delete;
  TimerScheduler& operator=(const TimerScheduler&) = delete;

 private:
  struct Entry {
    TimePoint due;
    Duration period;
    uint64_t order;
    Fire fire;
  };
  struct Due {
    TimePoint due;
    Fire fire;
  };
  using Key = std::tuple<TimePoint, uint64_t, uint64_t>;  // due, order, id

  TimerScheduler();
  void run();
  // Takes the earliest entry due at or before `limit` and re-arms it when it
  // repeats; `skipMissed` folds periods already in the past into one firing.
  std::optional<Due> popDue(TimePoint limit, bool skipMissed);
  void fireDue();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool dirty_ = false;
  uint64_t nextId_ = 1;
  uint64_t nextOrder_ = 1;
  std::map<uint64_t, Entry> entries_;
  std::set<Key> byDue_;

  // Serialises firing passes (timer thread and advance()) so posts keep
  // due-time order. Never held together with mutex_.
  std::mutex fireMutex_;
  std::thread thread_;
};

}  // namespace platform::dispatch::detail
