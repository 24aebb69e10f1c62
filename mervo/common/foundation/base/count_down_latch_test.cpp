/*
 * Checks the latch across threads and at its edge counts: zero, below zero, and restored after a
 * reset.
 */
#include "mervo/common/foundation/base/count_down_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mervo {
namespace {

TEST(CountDownLatch, WaitPassesOnlyAfterLastCountDownThenResets) {
  CountDownLatch latch(2);
  std::atomic<int> rounds{0};
  CountDownLatch started(1);
  std::thread waiter([&] {
    started.countDown();
    latch.waitAndReset();
    rounds.fetch_add(1);
  });
  // This shows only that the thread runs, not that it is already waiting; the checks below hold
  // either way, as one count remains.
  started.wait();
  latch.countDown();
  // While one count remains the waiter cannot have passed.
  EXPECT_EQ(latch.getCount(), 1);
  EXPECT_EQ(rounds.load(), 0);
  latch.countDown();
  // The reset and the increment both happen on the waiter, so they are certain only after the
  // join.
  waiter.join();
  EXPECT_EQ(rounds.load(), 1);
  EXPECT_EQ(latch.getCount(), 2);
}

TEST(CountDownLatch, ZeroCountPassesAtOnce) {
  CountDownLatch latch(0);
  latch.wait();
  EXPECT_EQ(latch.getCount(), 0);
}

TEST(CountDownLatch, ExtraCountDownsLetLaterWaitersPassUntilReset) {
  CountDownLatch latch(1);
  latch.countDown();
  latch.countDown();
  EXPECT_EQ(latch.getCount(), -1);
  // At -1 the wait loop, which runs only above zero, falls through.
  latch.wait();
  latch.waitAndReset();
  EXPECT_EQ(latch.getCount(), 1);
}

TEST(CountDownLatch, ReleasesManyWaiters) {
  constexpr int kWaiters = 4;
  CountDownLatch latch(1);
  std::atomic<int> passed{0};
  std::thread threads[kWaiters];
  for (auto& t : threads) t = std::thread([&] {
      latch.wait();
      passed.fetch_add(1);
    });
  latch.countDown();
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), kWaiters);
}

}  // namespace
}  // namespace mervo
