#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/timer.h"
#include "mervo/common/foundation/net/timer_id.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace mervo::net {

class EventLoop;

// The loop's timers, driven by the poll time-out alone (no timer descriptor).
class TimerQueue {
 public:
  // A loop with no timers sleeps this long per poll.
  static constexpr int kIdlePollTimeoutMs = 10000;
  static constexpr int kMinPollTimeoutMs = 1;

  TimerQueue(EventLoop* loop, const Clock& clock);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Any thread. An empty callback is refused with an invalid id.
  TimerId addTimer(Timer::TimerCallback callback, int64_t expirationMs, double intervalSeconds);
  // Any thread; stale or unknown ids are ignored.
  void cancel(TimerId timerId);

  // Loop thread only.
  int getTimeout() const;
  void processTimers();

  const Clock& clock() const { return clock_; }
  // Armed timers; loop thread only.
  size_t size() const { return timers_.size(); }

 private:
  using Entry = std::pair<int64_t, Timer*>;
  using ActiveTimer = std::pair<Timer*, int64_t>;

  void addTimerInLoop(Timer* timer);
  void cancelInLoop(TimerId timerId);
  void insert(Timer* timer);
  std::vector<Entry> getExpired(int64_t nowMs);
  void reset(const std::vector<Entry>& expired, int64_t nowMs);
  void assertInLoopThread() const;

  EventLoop* loop_;
  const Clock& clock_;
  std::set<Entry> timers_;
  std::set<ActiveTimer> activeTimers_;
  bool callingExpiredTimers_ = false;
  std::set<ActiveTimer> cancelingTimers_;
};

}  // namespace mervo::net
