/*
 * Blocks threads on a mutex-guarded count until enough countDown calls bring it to zero or below,
 * and can rearm itself for another round.
 */
#include "mervo/common/foundation/base/count_down_latch.h"

namespace mervo {

CountDownLatch::CountDownLatch(int32_t count) : condition_(mutex_), initialCount_(count), count_(count) {}

void CountDownLatch::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (count_ > 0) condition_.wait(lock);
}

void CountDownLatch::waitAndReset() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (count_ > 0) condition_.wait(lock);
  count_ = initialCount_;
}

void CountDownLatch::countDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the step from 1 to 0 wakes waiters; a call at 0 just leaves -1.
  if (count_-- == 1) condition_.notifyAll();
}

int32_t CountDownLatch::getCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace mervo
