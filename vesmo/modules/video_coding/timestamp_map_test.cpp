/*
 * Fills a timestamp map, pops from it and checks both the entry returned and the entries left
 * behind, covering skipped older entries, the stop at a newer one, the 32-bit wrap and the drop of
 * the oldest entry at capacity.
 */
#include "vesmo/modules/video_coding/timestamp_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

// The render time serves as a label that tells which entry came back.
VCMFrameInformation Info(int64_t render_time_ms) {
  VCMFrameInformation info;
  info.renderTimeMs = render_time_ms;
  return info;
}

// Each row fills a map, pops one timestamp and then pops every timestamp
// it added, in order, to see what is left.
TEST(VCMTimestampMapTest, PopFindsSkipsAndStops) {
  struct Case {
    const char* name;
    std::vector<uint32_t> added;
    uint32_t popped;
    bool found;
    std::vector<uint32_t> left;
  } cases[] = {
      {"the oldest entry is found", {10, 20, 30}, 10, true, {20, 30}},
      {"older entries before the match are discarded", {10, 20, 30}, 20, true, {30}},
      {"a newer entry stops the search and stays", {10, 30}, 20, false, {30}},
      {"an older timestamp than all stops at once", {10, 20}, 5, false, {10, 20}},
      {"a timestamp past all empties the map", {10, 20}, 25, false, {}},
      {"wrap-around: after 2^32-10 comes 5", {0xFFFFFFF6u, 5}, 5, true, {}},
      {"wrap-around: 5 is newer than 2^32-10", {5}, 0xFFFFFFF6u, false, {5}},
      {"half the range apart the greater number is newer", {0x80000000u}, 0, false, {0x80000000u}},
  };
  for (const auto& c : cases) {
    VCMTimestampMap map;
    for (uint32_t ts : c.added) map.Add(ts, Info(ts));
    VCMFrameInformation out;
    EXPECT_EQ(map.Pop(c.popped, &out), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(out.renderTimeMs, c.popped) << c.name;
    }
    // Draining in the order of insertion loses nothing: asking for a timestamp already gone meets
    // a newer entry, which stops the search and stays in place.
    std::vector<uint32_t> left;
    for (uint32_t ts : c.added) {
      if (map.Pop(ts, nullptr)) left.push_back(ts);
    }
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(VCMTimestampMapTest, HoldsFortyAndDropsTheOldest) {
  VCMTimestampMap map;
  for (uint32_t i = 0; i < 40; ++i) map.Add(i * 3000, Info(i));
  EXPECT_EQ(map.Size(), 40u);
  map.Add(40 * 3000, Info(40));
  EXPECT_EQ(map.Size(), 40u);
  // The oldest entry is now 3000, newer than 0, so this failed search discards nothing.
  EXPECT_FALSE(map.Pop(0, nullptr));  // the first one went
  VCMFrameInformation out;
  ASSERT_TRUE(map.Pop(3000, &out));
  EXPECT_EQ(out.renderTimeMs, 1);
  // Passes over the 38 entries from 6000 to 117000 and discards them, which leaves the map empty.
  ASSERT_TRUE(map.Pop(40 * 3000, &out));
  EXPECT_EQ(out.renderTimeMs, 40);
  EXPECT_TRUE(map.IsEmpty());
}

}  // namespace
}  // namespace vesmo
