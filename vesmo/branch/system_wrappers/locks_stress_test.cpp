// Eight threads mixing every lock and event of the base; run under
// ThreadSanitizer this shows them free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/system_wrappers/rw_lock_wrapper.h"

namespace vesmo {
namespace {

TEST(LocksStress, EightThreadsOfMixedOperationsKeepTheirInvariants) {
  constexpr int kThreads = 8;
  constexpr int kOperations = 100000;  // in all
  RWLockWrapper rw;
  CriticalSection cs;
  auto event = EventWrapper::Create();
  // Guarded by rw: up + down == 0 always.
  int64_t up = 0, down = 0;
  // Guarded by cs.
  int64_t entered = 0;
  std::atomic<int64_t> reads{0}, broken{0}, signals{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kOperations; i += kThreads) {
        switch (i % 5) {
          case 0: {
            WriteLockScoped hold(rw);
            ++up;
            --down;
            break;
          }
          case 1:
          case 2: {
            ReadLockScoped hold(rw);
            if (up + down != 0) ++broken;
            ++reads;
            break;
          }
          case 3: {
            CritScope outer(&cs);
            CritScope inner(&cs);  // recursive
            ++entered;
            break;
          }
          default:
            event->Set();
            if (event->Wait(0) == kEventSignaled) ++signals;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(up, kOperations / 5);
  EXPECT_EQ(down, -kOperations / 5);
  EXPECT_EQ(reads.load(), 2 * kOperations / 5);
  EXPECT_EQ(entered, kOperations / 5);
  // Another thread may take a signal meant for this one, never more than set.
  EXPECT_LE(signals.load(), kOperations / 5);
  EXPECT_GT(signals.load(), 0);
}

}  // namespace
}  // namespace vesmo
