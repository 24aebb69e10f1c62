#include "vesmo/branch/modules/video_coding/timestamp_extrapolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

constexpr int64_t kStartMs = 100000;

TEST(TimestampExtrapolator, OneFrameGivesTheNominalRateAndNothingBeforeItOrAfterReset) {
  SimulatedClock clock(kStartMs * 1000);
  TimestampExtrapolator extrapolator;
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(90000), -1);
  extrapolator.Update(clock.TimeInMilliseconds(), 90000);
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(90000), kStartMs);
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(180000), kStartMs + 1000);
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(45000), kStartMs - 500);  // an older frame
  extrapolator.Reset();
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(90000), -1);
}

// A steady 30 frames/s stream whose sender clock runs off ours: frames are
// stamped rtp_step apart and arrive every 33 ms, plus a seeded jitter of
// 0..max_jitter ms. After a warm-up every frame, and a frame one second
// ahead, are predicted within the bound of the mean arrival line.
TEST(TimestampExtrapolator, FollowsASteadyStreamWithDrift) {
  struct Row {
    const char* name;
    uint32_t first_ts;
    uint32_t rtp_step;  // ticks per 33 ms of our time
    int max_jitter_ms;
    double bound_ms;
  };
  const Row rows[] = {
      {"sender 1 % fast", 1000, 3000, 0, 1.0},
      {"sender 0.5 % slow across the 32-bit wrap", 0xFFFFFFFFu - 400 * 2955u, 2955, 0, 1.0},
      {"sender 0.1 % fast with 0-20 ms jitter", 5000, 2973, 20, 3.0},
  };
  constexpr int kWarmUpFrames = 300;
  constexpr int kCheckedFrames = 600;
  constexpr int kAheadFrames = 30;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(kStartMs * 1000);
    TimestampExtrapolator extrapolator;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(0, row.max_jitter_ms);
    const double mean_jitter = row.max_jitter_ms / 2.0;
    double worst = 0.0;
    double worst_ahead = 0.0;
    for (int i = 0; i < kWarmUpFrames + kCheckedFrames; ++i) {
      const uint32_t ts = row.first_ts + static_cast<uint32_t>(i) * row.rtp_step;
      const int64_t line_ms = kStartMs + 33 * i;
      if (i >= kWarmUpFrames) {
        worst = std::max(worst, std::abs(extrapolator.ExtrapolateLocalTime(ts) - (line_ms + mean_jitter)));
        const uint32_t ahead_ts = ts + kAheadFrames * row.rtp_step;
        worst_ahead = std::max(worst_ahead, std::abs(extrapolator.ExtrapolateLocalTime(ahead_ts) -
                                                     (line_ms + 33 * kAheadFrames + mean_jitter)));
      }
      clock.AdvanceTimeMilliseconds(line_ms + jitter(random) - clock.TimeInMilliseconds());
      extrapolator.Update(clock.TimeInMilliseconds(), ts);
    }
    EXPECT_LE(worst, row.bound_ms);
    EXPECT_LE(worst_ahead, row.bound_ms);
  }
}

// After 100 frames at 30 frames/s one frame lands away from the line: far
// enough, and the fit starts again at that frame.
TEST(TimestampExtrapolator, StartsAgainWhenAFrameLandsFarFromTheFit) {
  struct Row {
    const char* name;
    int64_t ts_step;  // from the last steady frame
    int64_t local_step_ms;
    bool restarts;
  };
  const Row rows[] = {
      {"sender timestamps jump an hour ahead", int64_t{90000} * 3600, 33, true},
      {"sender timestamps restart 100 s back", -int64_t{90000} * 100, 33, true},
      {"a frame 1.1 s late", 3000, 1133, true},
      {"a frame 1.1 s early", 3000 + 90 * 1100, 33, true},
      {"a frame 0.9 s late is jitter", 3000, 933, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(kStartMs * 1000);
    TimestampExtrapolator extrapolator;
    uint32_t ts = 0xFFFF0000u;
    for (int i = 0; i < 100; ++i) {
      extrapolator.Update(clock.TimeInMilliseconds(), ts);
      ts += 3000;
      clock.AdvanceTimeMilliseconds(33);
    }
    ts -= 3000;
    clock.AdvanceTimeMilliseconds(row.local_step_ms - 33);
    const uint32_t jump_ts = ts + static_cast<uint32_t>(row.ts_step);
    const int64_t arrival_ms = clock.TimeInMilliseconds();
    extrapolator.Update(arrival_ms, jump_ts);
    if (row.restarts) {
      EXPECT_EQ(extrapolator.ExtrapolateLocalTime(jump_ts), arrival_ms);
      EXPECT_EQ(extrapolator.ExtrapolateLocalTime(jump_ts + 3000), arrival_ms + 33);
    } else {
      EXPECT_GT(std::abs(extrapolator.ExtrapolateLocalTime(jump_ts) - arrival_ms), 500);
    }
  }
}

}  // namespace
}  // namespace vesmo
