#pragma once

#include "mervo/common/foundation/base/condition.h"

#include <cstdint>
#include <mutex>

namespace mervo {

// Lets threads wait until others have counted down to zero.
class CountDownLatch {
 public:
  explicit CountDownLatch(int32_t count);
  CountDownLatch(const CountDownLatch&) = delete;
  CountDownLatch& operator=(const CountDownLatch&) = delete;

  void wait();
  // Waits, then restores the initial count so the latch serves the next round.
  void waitAndReset();
  void countDown();
  int32_t getCount() const;

 private:
  mutable std::mutex mutex_;
  Condition condition_;
  const int32_t initialCount_;
  int32_t count_;
};

}  // namespace mervo
