/*
 * Checks the running percentile against fixed answers, then against a freshly sorted copy of a
 * sliding window. The random run mixes Insert and Erase, so the filter's iterator and its index
 * must stay in step through both; draining it at the end covers erasing down to nothing.
 */
#include "vesmo/branch/rtc_base/percentile_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace vesmo {
namespace {

TEST(PercentileFilter, NinetyFifthPercentile) {
  struct Row {
    const char* name;
    std::vector<int64_t> values;
    int64_t p95;
  };
  std::vector<int64_t> one_to_hundred;
  for (int64_t v = 100; v >= 1; --v) one_to_hundred.push_back(v);
  // The index is cut down, not rounded: 0.95 * 99 = 94.05 gives index 94, which holds 95 among
  // 1..100.
  const Row rows[] = {
      {"empty: zero", {}, 0},
      {"single value", {17}, 17},
      {"two values: the lower (index floor(0.95))", {30, 10}, 10},
      {"1..100 in any order: index 94", one_to_hundred, 95},
      {"twenty values: index 18", {20, 1, 19, 2, 18, 3, 17, 4, 16, 5, 15, 6, 14, 7, 13, 8, 12, 9, 11, 10}, 19},
      {"duplicates count", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 90}, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PercentileFilter<int64_t> filter(0.95f);
    for (int64_t v : row.values) filter.Insert(v);
    EXPECT_EQ(filter.GetPercentileValue(), row.p95);
  }
}

// A window of recent decode times, as the codec timer keeps it, against a
// sorted copy.
TEST(PercentileFilter, SlidingWindowMatchesSortedWindow) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> decode_ms(1, 40);
  PercentileFilter<int64_t> filter(0.95f);
  std::deque<int64_t> window;
  for (int i = 0; i < 5000; ++i) {
    const int64_t v = decode_ms(random);
    filter.Insert(v);
    window.push_back(v);
    if (window.size() > 300) {
      ASSERT_TRUE(filter.Erase(window.front()));
      window.pop_front();
    }
    std::vector<int64_t> sorted(window.begin(), window.end());
    std::sort(sorted.begin(), sorted.end());
    // The same float product and truncation as in the filter, so both pick the same index even
    // where rounding is close.
    ASSERT_EQ(filter.GetPercentileValue(), sorted[static_cast<size_t>(0.95f * (sorted.size() - 1))]) << i;
  }
  // 1000 lies outside the drawn range 1..40, so there is nothing to remove.
  EXPECT_FALSE(filter.Erase(1000));
  while (!window.empty()) {
    ASSERT_TRUE(filter.Erase(window.back()));
    window.pop_back();
  }
  EXPECT_EQ(filter.GetPercentileValue(), 0);
}

}  // namespace
}  // namespace vesmo
