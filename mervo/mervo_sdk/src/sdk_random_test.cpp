#include "mervo/mervo_sdk/src/sdk_random.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace mervo {
namespace {

// Threads of several requests draw at once (the sanitizer build watches the
// generator); every draw is in range and every index comes up.
TEST(SdkRandomTest, ConcurrentDrawsStayInRangeAndCoverIt) {
  constexpr size_t kCount = 10;
  constexpr int kThreads = 4;
  constexpr int kDraws = 2000;
  std::array<std::atomic<int>, kCount> seen{};
  std::atomic<int> outOfRange{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kDraws; ++i) {
        const size_t index = SdkRandom::index(kCount);
        if (index >= kCount) {
          ++outOfRange;
        } else {
          ++seen[index];
        }
        (void)SdkRandom::next();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(outOfRange.load(), 0);
  for (size_t i = 0; i < kCount; ++i) EXPECT_GT(seen[i].load(), 0) << i;
  EXPECT_EQ(SdkRandom::index(0), 0u);
}

}  // namespace
}  // namespace mervo
