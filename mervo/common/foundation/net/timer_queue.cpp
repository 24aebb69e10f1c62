/*
 * Keeps each armed timer in two sets: one ordered by expiry, for the poll time-out and the due
 * batch, and one keyed by address and sequence, for cancelling. Adding and cancelling go through
 * runInLoop, so the sets change on the loop thread without a lock. The sets own their raw
 * pointers; a running batch owns its timers until reset re-arms or deletes them.
 */
#include "mervo/common/foundation/net/timer_queue.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <climits>
#include <cstdint>
#include <memory>

namespace mervo::net {

TimerQueue::TimerQueue(EventLoop* loop, const Clock& clock) : loop_(loop), clock_(clock) {}

TimerQueue::~TimerQueue() {
  for (const Entry& entry : timers_) delete entry.second;
}

void TimerQueue::assertInLoopThread() const {
  if (!loop_->isInLoopThread()) loop_->abortNotInLoopThread();
}

TimerId TimerQueue::addTimer(Timer::TimerCallback callback, int64_t expirationMs, double intervalSeconds) {
  if (!callback) {
    MERVO_NET_LOG_WARN("TimerQueue::addTimer empty callback refused");
    return TimerId();
  }
  // The shared holder keeps the lambda below copyable, which a captured unique_ptr would not.
  auto owned = std::make_shared<std::unique_ptr<Timer>>(
      std::make_unique<Timer>(std::move(callback), expirationMs, intervalSeconds));
  Timer* timer = owned->get();
  // Read before the hand-over: afterwards the loop may already have run and deleted the timer.
  const TimerId id(timer, timer->sequence());
  // If the loop refuses the task (quitting), the holder deletes the timer.
  loop_->runInLoop([this, owned] { addTimerInLoop(owned->release()); });
  return id;
}

void TimerQueue::cancel(TimerId timerId) {
  if (!timerId.valid()) return;
  loop_->runInLoop([this, timerId] { cancelInLoop(timerId); });
}

int TimerQueue::getTimeout() const {
  assertInLoopThread();
  if (timers_.empty()) return kIdlePollTimeoutMs;
  const int64_t delta = timers_.begin()->first - clock_.nowMs();
  if (delta < 2) return kMinPollTimeoutMs;
  return delta > INT_MAX ? INT_MAX : static_cast<int>(delta);
}

void TimerQueue::processTimers() {
  assertInLoopThread();
  const int64_t now = clock_.nowMs();
  // The batch leaves both sets before any callback runs, so a timer added by a callback waits for
  // the next call even if already due.
  const std::vector<Entry> expired = getExpired(now);
  callingExpiredTimers_ = true;
  cancelingTimers_.clear();
  for (const Entry& entry : expired) entry.second->run();
  callingExpiredTimers_ = false;
  reset(expired, now);
}

void TimerQueue::addTimerInLoop(Timer* timer) {
  assertInLoopThread();
  insert(timer);
}

void TimerQueue::cancelInLoop(TimerId timerId) {
  assertInLoopThread();
  const ActiveTimer key(timerId.timer(), timerId.sequence());
  const auto it = activeTimers_.find(key);
  if (it != activeTimers_.end()) {
    // The expiry is part of this set's key, so it must be read before the delete.
    timers_.erase(Entry(it->first->expiration(), it->first));
    delete it->first;
    activeTimers_.erase(it);
  } else if (callingExpiredTimers_) {
    // A timer of the running batch is in neither set; noting its key makes reset delete it instead
    // of re-arming it.
    cancelingTimers_.insert(key);
  }
}

void TimerQueue::insert(Timer* timer) {
  timers_.insert(Entry(timer->expiration(), timer));
  activeTimers_.insert(ActiveTimer(timer, timer->sequence()));
}

std::vector<TimerQueue::Entry> TimerQueue::getExpired(int64_t nowMs) {
  // The highest pointer value sorts after any timer due at nowMs: with now 100, entries at 90 and
  // 100 are taken and 101 stays.
  const Entry sentry(nowMs, reinterpret_cast<Timer*>(UINTPTR_MAX));
  const auto end = timers_.lower_bound(sentry);
  std::vector<Entry> expired(timers_.begin(), end);
  timers_.erase(timers_.begin(), end);
  for (const Entry& entry : expired) activeTimers_.erase(ActiveTimer(entry.second, entry.second->sequence()));
  return expired;
}

void TimerQueue::reset(const std::vector<Entry>& expired, int64_t nowMs) {
  for (const Entry& entry : expired) {
    Timer* timer = entry.second;
    const ActiveTimer key(timer, timer->sequence());
    if (timer->repeat() && cancelingTimers_.find(key) == cancelingTimers_.end()) {
      // Restart while the timer is outside the sets, since changing the expiry of a stored entry
      // would break its lookup.
      timer->restart(nowMs);
      insert(timer);
    } else {
      delete timer;
    }
  }
}

}  // namespace mervo::net
