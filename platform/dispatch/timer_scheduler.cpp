/*
 * Fires timers in due order from one detached background thread, or from the caller of
 * advanceManualClock() when time is manual. Entries live in a map by id, with an ordered index by
 * due time that must change together with it under mutex_. A second mutex, fireMutex_, serialises
 * the firing itself and is taken before mutex_. Callbacks run without mutex_, so they may add or
 * remove timers, but they must not advance the manual clock, which needs fireMutex_ again.
 */
#include "platform/dispatch/timer_scheduler.h"

#include <pthread.h>

namespace platform::dispatch::detail {

namespace {
constexpr char kThreadName[] = "dispatch-timer";
}

TimerScheduler& TimerScheduler::instance() {
  // Lives as long as the process: timers may be touched during static teardown.
  static TimerScheduler* scheduler = new TimerScheduler;
  return *scheduler;
}

TimerScheduler::TimerScheduler() {
  thread_ = std::thread([this] { run(); });
  thread_.detach();
}

uint64_t TimerScheduler::add(TimePoint due, Duration period, Fire fire) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t id = nextId_++;
  const uint64_t order = nextOrder_++;
  entries_.emplace(id, Entry{due, period, order, std::move(fire)});
  byDue_.emplace(due, order, id);
  // Wakes the thread even if it sleeps towards a later deadline, so that it recomputes the
  // earliest one.
  dirty_ = true;
  changed_.notify_one();
  return id;
}

void TimerScheduler::remove(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  // A one-shot that has already been popped is gone from the map, so removing it does nothing.
  if (it == entries_.end()) return;
  byDue_.erase(Key(it->second.due, it->second.order, id));
  entries_.erase(it);
}

void TimerScheduler::clockChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  dirty_ = true;
  changed_.notify_one();
}

std::optional<TimerScheduler::Due> TimerScheduler::popDue(TimePoint limit, bool skipMissed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (byDue_.empty()) return std::nullopt;
  const auto [due, order, id] = *byDue_.begin();
  if (due > limit) return std::nullopt;
  byDue_.erase(byDue_.begin());
  auto it = entries_.find(id);
  Due fired{due, it->second.fire};
  Entry& entry = it->second;
  if (entry.period == kForever) {
    entries_.erase(it);
    return fired;
  }
  TimePoint next = addSaturated(due, entry.period);
  if (skipMissed && next <= limit) {
    // Skips the periods already missed while keeping the original phase. With due 10, period 8 and
    // limit 30, missed is 20 / 8 = 2 and next is 10 + 8 * 3 = 34.
    const auto missed = (limit - due) / entry.period;
    next = addSaturated(due, entry.period * (missed + 1));
  }
  entry.due = next;
  // A fresh order number puts the repeat behind entries already waiting for the same due time.
  entry.order = nextOrder_++;
  byDue_.emplace(entry.due, entry.order, id);
  return fired;
}

void TimerScheduler::fireDue() {
  std::lock_guard<std::mutex> firing(fireMutex_);
  for (;;) {
    auto due = popDue(currentClock()->now(), /*skipMissed=*/true);
    if (!due) return;
    due->fire();
  }
}

void TimerScheduler::advanceManualClock(ManualClock& clock, TimePoint target) {
  std::lock_guard<std::mutex> firing(fireMutex_);
  for (;;) {
    // Every period is delivered: a test advancing 24 s over an 8 s timer
    // expects three firings, not one.
    auto due = popDue(target, /*skipMissed=*/false);
    if (!due) break;
    // Steps the clock to each due time so the callback sees that moment as now; an overdue entry
    // must not turn the clock back.
    if (due->due > clock.now()) clock.set(due->due);
    due->fire();
  }
  clock.set(target);
}

void TimerScheduler::run() {
  pthread_setname_np(pthread_self(), kThreadName);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Cleared under the lock before the index is read, so a change made during a wait sets it
    // again and is not missed.
    dirty_ = false;
    if (byDue_.empty()) {
      changed_.wait(lock, [this] { return dirty_; });
      continue;
    }
    const TimePoint due = std::get<0>(*byDue_.begin());
    const auto clock = currentClock();
    const TimePoint now = clock->now();
    if (due <= now) {
      // fireDue() takes mutex_ for each pop, so holding it here would deadlock.
      lock.unlock();
      fireDue();
      lock.lock();
      continue;
    }
    if (dynamic_cast<const ManualClock*>(clock.get())) {
      // Manual time moves only through advance(), which fires by itself.
      changed_.wait(lock, [this] { return dirty_; });
    } else {
      // A timer parked at kForever must not overflow the deadline into the
      // past: that wakes this thread at once, again and again.
      const TimePoint wakeAt = addSaturated(std::chrono::steady_clock::now(), due - now);
      if (wakeAt == TimePoint::max()) {
        changed_.wait(lock, [this] { return dirty_; });
      } else {
        changed_.wait_until(lock, wakeAt, [this] { return dirty_; });
      }
    }
  }
}

}  // namespace platform::dispatch::detail
