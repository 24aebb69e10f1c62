#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace mervo::net {

// One loop timer. Expiries are milliseconds of the loop's monotonic clock,
// so a step of the wall clock neither stalls nor bursts timers.
class Timer {
 public:
  using TimerCallback = std::function<void()>;

  Timer(TimerCallback callback, int64_t expirationMs, double intervalSeconds);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // An empty callback is skipped.
  void run() const {
    if (callback_) callback_();
  }
  // Next expiry = now + interval, truncated to whole milliseconds.
  void restart(int64_t nowMs);

  int64_t expiration() const { return expirationMs_; }
  bool repeat() const { return repeat_; }
  int64_t sequence() const { return sequence_; }

  static int64_t numCreated() { return s_numCreated.load(); }

 private:
  const TimerCallback callback_;
  int64_t expirationMs_;
  const double interval_;
  const bool repeat_;
  const int64_t sequence_;

  static std::atomic<int64_t> s_numCreated;
};

}  // namespace mervo::net
