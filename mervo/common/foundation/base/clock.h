#pragma once

#include "mervo/common/foundation/base/timestamp.h"

#include <atomic>
#include <cstdint>

namespace mervo {

// Source of monotonic milliseconds for expiries and time-outs, injectable so
// tests of long rules run in no time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() const = 0;
};

class MonotonicClock final : public Clock {
 public:
  int64_t nowMs() const override { return Timestamp::monotonicNow(); }
  // The process-wide default. Never destroyed: a detached loop thread may
  // still read it while the process runs its exit handlers.
  static MonotonicClock& instance() {
    static MonotonicClock* const clock = new MonotonicClock;
    return *clock;
  }
};

// Moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 0) : now_(startMs) {}
  int64_t nowMs() const override { return now_.load(std::memory_order_acquire); }
  void setNowMs(int64_t ms) { now_.store(ms, std::memory_order_release); }
  void advanceMs(int64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace mervo
