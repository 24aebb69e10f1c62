/*
 * Feeds tables of timed decode samples to a fresh timer per row and compares the decode time it
 * reports, covering rank, expiry and the empty timer.
 */
#include "vesmo/branch/modules/video_coding/codec_timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

struct Sample {
  int64_t decode_ms;
  int64_t at_ms;
};

std::vector<Sample> Repeat(int count, int64_t decode_ms, int64_t at_ms) {
  return std::vector<Sample>(static_cast<size_t>(count), Sample{decode_ms, at_ms});
}

std::vector<Sample> Join(std::vector<Sample> a, const std::vector<Sample>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(VCMCodecTimer, RequiredDecodeTimeIsThe95thPercentileOfTheLastTenSeconds) {
  struct Row {
    const char* name;
    std::vector<Sample> samples;
    int expected;
  };
  std::vector<Sample> one_to_hundred;
  // Inserted in descending order, so a result of 95 can't come from arrival order.
  for (int64_t v = 100; v >= 1; --v) one_to_hundred.push_back({v, 1000});
  // With 5 slow frames in 100 the 95th smallest value is still 10; a sixth makes it 50. Where two
  // samples remain, 10 and 50, the lower one is expected, so the 10000 and 10001 rows differ only
  // by whether the first sample has expired.
  const Row rows[] = {
      {"no sample", {}, 0},
      {"one sample", {{12, 0}}, 12},
      {"of 1 to 100 in any order", one_to_hundred, 95},
      {"5 slow frames in 100 do not count", Join(Repeat(5, 50, 0), Repeat(95, 10, 0)), 10},
      {"6 slow frames in 100 do", Join(Repeat(94, 10, 0), Repeat(6, 50, 0)), 50},
      {"a sample exactly 10 s old still counts", {{10, 0}, {50, 10000}}, 10},
      {"a sample older than 10 s leaves", {{10, 0}, {50, 10001}}, 50},
      {"a slow start leaves after 10 s", Join(Repeat(20, 200, 0), Repeat(20, 8, 10001)), 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VCMCodecTimer timer;
    for (const Sample& s : row.samples) timer.AddTiming(s.decode_ms, s.at_ms);
    EXPECT_EQ(timer.RequiredDecodeTimeMs(), row.expected);
  }
}

}  // namespace
}  // namespace vesmo
