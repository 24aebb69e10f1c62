/*
 * Probes the lock from a second thread, because TryEnter on the owning thread succeeds at any
 * depth and could not show that the lock is held.
 */
#include "vesmo/branch/rtc_base/critical_section.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesmo {
namespace {

TEST(CriticalSection, OwnerReentersAndOthersWaitUntilTheLastLeave) {
  CriticalSection cs;
  auto other_thread_gets_it = [&cs] {
    bool got = false;
    std::thread other([&] {
      got = cs.TryEnter();
      if (got) cs.Leave();
    });
    // The join orders the write to got before the read below.
    other.join();
    return got;
  };
  cs.Enter();
  {
    CritScope again(&cs);  // the owner enters again without blocking
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    EXPECT_FALSE(other_thread_gets_it());
  }
  EXPECT_FALSE(other_thread_gets_it());  // one level still held
  cs.Leave();
  EXPECT_TRUE(other_thread_gets_it());
}

}  // namespace
}  // namespace vesmo
