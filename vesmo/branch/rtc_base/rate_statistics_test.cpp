/*
 * Feeds timed counts into a one-second window and compares the rate at a chosen time, including
 * the cases where there is no rate yet or no longer. A second test checks that Reset also forgets
 * when counting began.
 */
#include "vesmo/branch/rtc_base/rate_statistics.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace vesmo {
namespace {

TEST(RateStatistics, RateOverTheWindow) {
  struct Row {
    const char* name;
    std::vector<std::pair<int64_t, size_t>> updates;  // (time, bytes)
    int64_t now;
    std::optional<uint32_t> bps;
  };
  std::vector<std::pair<int64_t, size_t>> every_10ms;
  // At 1999 the window covers 1000 to 1999, so 100 of these 200 updates count: 10000 bytes * 8000
  // / 1000 = 80000.
  for (int64_t t = 0; t < 2000; t += 10) every_10ms.emplace_back(t, 100);
  const Row rows[] = {
      {"nothing counted", {}, 500, std::nullopt},
      {"one count before the window filled", {{0, 1000}}, 0, std::nullopt},
      {"one count, still no span", {{0, 1000}}, 400, std::nullopt},
      {"two counts over half a window", {{0, 500}, {499, 500}}, 499, 16000},
      {"two counts over the full window", {{0, 1000}, {999, 1000}}, 999, 16000},
      {"steady flow: the last second only", every_10ms, 1999, 80000},
      {"oldest count slides out", {{0, 1000}, {500, 1000}, {999, 1000}}, 1000, 16000},
      {"idle beyond the window", {{0, 1000}, {900, 1000}}, 2000, std::nullopt},
      {"a count from before the window is ignored", {{2000, 1000}, {500, 5000}, {2999, 1000}}, 2999, 16000},
      {"counts at the same millisecond add up", {{0, 500}, {0, 500}, {999, 1000}}, 999, 16000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RateStatistics stats(1000, RateStatistics::kBpsScale);
    for (const auto& [t, bytes] : row.updates) stats.Update(bytes, t);
    EXPECT_EQ(stats.Rate(row.now), row.bps);
  }
}

TEST(RateStatistics, ResetForgetsEverything) {
  RateStatistics stats(1000, 1000.0f);
  stats.Update(1, 0);
  stats.Update(1, 499);
  EXPECT_EQ(stats.Rate(499), 4u);  // 2 packets over 500 ms
  stats.Reset();
  EXPECT_EQ(stats.Rate(499), std::nullopt);
  stats.Update(1, 1000);
  stats.Update(1, 1999);
  // The span restarts at the first count after Reset: 1999 - 1000 + 1 = 1000 ms, so two counts
  // give 2 per second.
  EXPECT_EQ(stats.Rate(1999), 2u);
}

}  // namespace
}  // namespace vesmo
