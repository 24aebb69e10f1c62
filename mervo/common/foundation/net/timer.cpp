/*
 * Sets a timer's expiry and numbers timers from a shared atomic counter, the first getting 1.
 */
#include "mervo/common/foundation/net/timer.h"

#include "mervo/common/foundation/base/timestamp.h"

namespace mervo::net {

std::atomic<int64_t> Timer::s_numCreated{0};

Timer::Timer(TimerCallback callback, int64_t expirationMs, double intervalSeconds)
    : callback_(std::move(callback)),
      expirationMs_(expirationMs),
      interval_(intervalSeconds),
      repeat_(intervalSeconds > 0.0),
      sequence_(s_numCreated.fetch_add(1) + 1) {}

void Timer::restart(int64_t nowMs) {
  // With now 1000 and interval 0.25, the next expiry is 1250; a one-shot gets 1000.
  expirationMs_ = repeat_ ? nowMs + static_cast<int64_t>(interval_ * Timestamp::kMillisecondsPerSecond) : nowMs;
}

}  // namespace mervo::net
