/*
 * Checks the delay arithmetic of VCMTiming on a simulated clock, so each expected value is exact.
 * The tests set the delays, feed in decode times and frame timestamps, and read the outcome
 * through the public getters, with GetTimings as the view of the current delay. Most tables build
 * a new timing per row, because the current delay and the previous timestamp carry over from call
 * to call. The last test looks at the histograms, which appear when a timing is destroyed.
 */
#include "vesmo/modules/video_coding/timing.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {
namespace {

// Away from 0, so that a time taken from the clock can't be confused with an unset one.
constexpr int64_t kStartMs = 100000;
// Negative because 0 is a real setting in these tables, for instance a render delay of 0.
constexpr int kKeep = -1;  // leave the setting as it is

// Holds the seven outputs of GetTimings under their names, so a test can pick the one it needs.
struct Timings {
  int decode_ms, max_decode_ms, current_delay_ms, target_delay_ms, jitter_buffer_ms, min_playout_delay_ms,
      render_delay_ms;
};

Timings Read(const VCMTiming& timing) {
  Timings t{};
  timing.GetTimings(&t.decode_ms, &t.max_decode_ms, &t.current_delay_ms, &t.target_delay_ms, &t.jitter_buffer_ms,
                    &t.min_playout_delay_ms, &t.render_delay_ms);
  return t;
}

// fast decodes of fast_ms, then slow ones of slow_ms
std::vector<int> Decodes(int fast, int fast_ms, int slow, int slow_ms) {
  // Parentheses matter here: with braces the two numbers would become two elements instead of a
  // count and a value.
  std::vector<int> v(static_cast<size_t>(fast), fast_ms);
  v.insert(v.end(), static_cast<size_t>(slow), slow_ms);
  return v;
}

// The clock is declared before the timing, so it is built first and destroyed last; the timing
// keeps its address and may read it on destruction.
class VCMTimingTest : public ::testing::Test {
 protected:
  // Puts the render time a second ahead, so the decode counts as on time and affects nothing but
  // the decode figures. The clock does not advance between calls.
  void DecodeTook(int decode_ms) {
    timing_.StopDecodeTimer(0, decode_ms, clock_.TimeInMilliseconds(), clock_.TimeInMilliseconds() + 1000);
  }

  SimulatedClock clock_{kStartMs * 1000};
  VCMTiming timing_{&clock_};
};

// The required decode time is a high percentile of the samples, not their maximum. With 19 decodes
// of 5 ms and one of 40 the target is 50 + 5 + 10 = 65; with two of 40 it becomes 50 + 40 + 10 =
// 100.
TEST_F(VCMTimingTest, TargetDelayIsJitterPlusDecodePlusRenderOrTheMinimumPlayoutDelay) {
  struct Row {
    const char* name;
    int jitter_ms;
    int min_playout_ms;
    int render_delay_ms;  // kKeep: the default 10
    std::vector<int> decode_times_ms;
    uint32_t expected;
  };
  const Row rows[] = {
      {"the render delay alone", 0, 0, kKeep, {}, 10},
      {"jitter and render delay", 50, 0, kKeep, {}, 60},
      {"with the required decode time", 50, 0, kKeep, {20}, 80},
      {"one slow decode in 20 does not count", 50, 0, kKeep, Decodes(19, 5, 1, 40), 65},
      {"two slow decodes in 20 do", 50, 0, kKeep, Decodes(18, 5, 2, 40), 100},
      {"a minimum playout delay above the sum wins", 50, 200, kKeep, {20}, 200},
      {"a minimum playout delay below the sum does not", 50, 50, kKeep, {20}, 80},
      {"no render delay", 50, 0, 0, {}, 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new timing per row keeps the decode samples of one row out of the next.
    VCMTiming timing(&clock_);
    timing.SetJitterDelay(row.jitter_ms);
    timing.set_min_playout_delay(row.min_playout_ms);
    if (row.render_delay_ms != kKeep) timing.set_render_delay(row.render_delay_ms);
    for (int decode_ms : row.decode_times_ms) {
      timing.StopDecodeTimer(0, decode_ms, clock_.TimeInMilliseconds(), clock_.TimeInMilliseconds() + 1000);
    }
    EXPECT_EQ(timing.TargetVideoDelay(), row.expected);
    // The target is exposed by two methods, and both have to agree.
    EXPECT_EQ(Read(timing).target_delay_ms, static_cast<int>(row.expected));
  }
}

TEST_F(VCMTimingTest, GetTimingsReadsTheSevenFigures) {
  timing_.set_render_delay(12);
  timing_.set_min_playout_delay(7);
  timing_.SetJitterDelay(40);
  // The slower decode comes first, so the last decode time of 9 can be told from a maximum.
  DecodeTook(30);
  DecodeTook(9);
  const Timings t = Read(timing_);
  EXPECT_EQ(t.decode_ms, 9);
  EXPECT_EQ(t.max_decode_ms, 9);  // 95th percentile of two samples: the lower
  // No update has run: the first jitter delay set on a current delay of 0 is taken over directly.
  EXPECT_EQ(t.current_delay_ms, 40);
  EXPECT_EQ(t.target_delay_ms, 40 + 9 + 12);
  EXPECT_EQ(t.jitter_buffer_ms, 40);
  EXPECT_EQ(t.min_playout_delay_ms, 7);
  EXPECT_EQ(t.render_delay_ms, 12);
}

// Each step optionally sets a new jitter delay, then updates the current
// delay with the frame timestamp (render delay 10 throughout, so the target
// is the jitter delay + 10).
TEST_F(VCMTimingTest, CurrentDelayMovesTowardsTheTarget) {
  struct Step {
    int jitter_ms;  // kKeep: unchanged
    // 0 means that this step makes no update.
    uint32_t ts;
    int expected_current_ms;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 44999u;  // 45000 ticks before the wrap
  // A 1.5 s pause after kNearWrap: 90000, past 65535.
  constexpr uint32_t kPastWrap = kNearWrap + 135000u;
  // The rows follow from 90 ticks per millisecond and a step of at most 100 ms per second. After
  // kNearWrap, timestamp 45000 is 90000 ticks on and gives 40 + 100 = 140; the pause of 135000
  // ticks gives 40 + 150 = 190, and 9000 ticks more add 10. In the reordering row the timestamp
  // 87000 is not stored, so 93000 is measured from 90000 and adds 3 ms.
  const Row rows[] = {
      {"a current delay of 0 takes the target at once", {{kKeep, 3000, 10}, {100, 93000, 110}}},
      {"the first jitter delay is the current delay before any update", {{30, 0, 30}}},
      {"rises by 100 ms per second of RTP time",
       {{30, 0, 30}, {330, 90000, 130}, {kKeep, 135000, 180}, {kKeep, 138000, 183}}},
      {"falls the same way and stops at the target",
       {{300, 0, 300}, {140, 90000, 200}, {kKeep, 180000, 150}, {kKeep, 270000, 150}}},
      {"under 1 ms of change waits and keeps the previous timestamp",
       {{30, 0, 30}, {330, 90000, 130}, {kKeep, 90800, 130}, {kKeep, 91000, 131}}},
      {"an older timestamp is reordering and changes nothing",
       {{30, 0, 30}, {330, 90000, 130}, {kKeep, 87000, 130}, {kKeep, 93000, 133}}},
      {"across the timestamp wrap", {{30, kNearWrap, 40}, {330, 45000, 140}}},
      {"a pause across the wrap still moves the delay, and so does the next frame",
       {{30, kNearWrap, 40}, {330, kPastWrap, 190}, {kKeep, kPastWrap + 9000, 200}}},
      {"an older timestamp across the wrap is reordering", {{30, 45000, 40}, {330, kNearWrap, 40}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VCMTiming timing(&clock_);
    for (const Step& step : row.steps) {
      if (step.jitter_ms != kKeep) timing.SetJitterDelay(step.jitter_ms);
      // Skipping the update lets such a step show the effect of SetJitterDelay alone.
      if (step.ts != 0) timing.UpdateCurrentDelay(step.ts);
      EXPECT_EQ(Read(timing).current_delay_ms, step.expected_current_ms) << "at " << step.ts;
    }
  }
}

// Render time 1000, render delay 10, current delay 100: decoding may start
// up to 990 minus the required decode time.
TEST_F(VCMTimingTest, LateDecodingAddsItsLatenessUpToTheTarget) {
  struct Row {
    const char* name;
    int decode_time_ms;   // one decode-time sample, 0 for none
    // Once the current delay is 100, a later jitter delay changes the target but leaves the
    // current delay where it is.
    int later_jitter_ms;  // kKeep, or a new jitter delay after the current delay is set
    int64_t decode_start_ms;
    int expected_current_ms;
  };
  // The target is 110 without a decode time, so 20 ms of lateness at 1010 is cut to 10. A decode
  // time of 15 moves the latest start to 975 and the target to 125, so starting at 980 adds 5. In
  // the last row the target is 20 + 10 = 30, and a lateness of 0 is enough to bring the delay down
  // to it.
  const Row rows[] = {
      {"in time", 0, kKeep, 980, 100},
      {"exactly on time adds nothing", 0, kKeep, 990, 100},
      {"5 ms late", 0, kKeep, 995, 105},
      {"late beyond the target stops at it", 0, kKeep, 1010, 110},
      {"the required decode time moves the deadline", 15, kKeep, 980, 105},
      {"a current delay above the target comes down to it", 0, 20, 990, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VCMTiming timing(&clock_);
    timing.SetJitterDelay(100);
    // Has to come after the first call, which takes the current delay from 0 to 100.
    if (row.later_jitter_ms != kKeep) timing.SetJitterDelay(row.later_jitter_ms);
    if (row.decode_time_ms > 0) {
      timing.StopDecodeTimer(0, row.decode_time_ms, clock_.TimeInMilliseconds(), clock_.TimeInMilliseconds() + 1000);
    }
    timing.UpdateCurrentDelay(int64_t{1000}, row.decode_start_ms);
    EXPECT_EQ(Read(timing).current_delay_ms, row.expected_current_ms);
  }
}

TEST_F(VCMTimingTest, RenderTimeIsTheExpectedArrivalPlusTheDelay) {
  struct Row {
    const char* name;
    bool arrival_known;  // a frame with timestamp 90000 was complete at kStartMs
    int min_playout_ms;
    uint32_t ts;
    int64_t expected_ms;
  };
  // Five seconds after the known arrival, so a result based on the present time differs clearly
  // from one based on the arrival.
  constexpr int64_t kNowMs = kStartMs + 5000;
  // Timestamp 99000 lies 9000 ticks after the known one, which is 100 ms. The larger of the
  // current delay, 40, and the minimum playout delay is added, not their sum.
  const Row rows[] = {
      {"no arrival known: now plus the current delay", false, 0, 99000, kNowMs + 40},
      {"a larger minimum playout delay is used instead", false, 100, 99000, kNowMs + 100},
      {"from the extrapolated arrival", true, 0, 99000, kStartMs + 100 + 40},
      {"from the extrapolated arrival and the minimum playout delay", true, 100, 99000, kStartMs + 100 + 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VCMTiming timing(&clock_);
    timing.SetJitterDelay(40);
    timing.set_min_playout_delay(row.min_playout_ms);
    if (row.arrival_known) timing.IncomingTimestamp(90000, kStartMs);
    EXPECT_EQ(timing.RenderTimeMs(row.ts, kNowMs), row.expected_ms);
  }
}

// The wait is the render time less the present time, the required decode time and the render
// delay: 1000 - 900 - 20 - 10 = 70. At 975 the same sum is -5, which must come out as 0 and not as
// a huge unsigned number.
TEST_F(VCMTimingTest, MaxWaitingTimeLeavesRoomForDecodingAndRendering) {
  struct Row {
    const char* name;
    int decode_time_ms;
    int render_delay_ms;
    int64_t now_ms;
    uint32_t expected;
  };
  const Row rows[] = {
      {"render delay only", 0, 10, 900, 90},
      {"with the required decode time", 20, 10, 900, 70},
      {"no render delay", 0, 0, 900, 100},
      {"already too late is 0", 20, 10, 975, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VCMTiming timing(&clock_);
    timing.set_render_delay(row.render_delay_ms);
    if (row.decode_time_ms > 0) {
      timing.StopDecodeTimer(0, row.decode_time_ms, clock_.TimeInMilliseconds(), clock_.TimeInMilliseconds() + 1000);
    }
    EXPECT_EQ(timing.MaxWaitingTime(1000, row.now_ms), row.expected);
  }
}

// Moves each setting away from its initial value first, so a value that Reset left alone would
// show.
TEST_F(VCMTimingTest, ResetReturnsToTheInitialDelaysAndForgetsTheArrivals) {
  timing_.set_render_delay(30);
  timing_.set_min_playout_delay(50);
  timing_.SetJitterDelay(40);
  DecodeTook(20);
  timing_.IncomingTimestamp(180000, kStartMs);
  timing_.UpdateCurrentDelay(180000u);

  timing_.Reset();
  const Timings t = Read(timing_);
  EXPECT_EQ(t.max_decode_ms, 0);
  EXPECT_EQ(t.current_delay_ms, 0);
  EXPECT_EQ(t.target_delay_ms, 10);
  EXPECT_EQ(t.jitter_buffer_ms, 0);
  EXPECT_EQ(t.min_playout_delay_ms, 0);
  EXPECT_EQ(t.render_delay_ms, 10);
  const int64_t now_ms = kStartMs + 7000;
  // With the extrapolator empty and both delays at 0, the render time is simply the present time.
  EXPECT_EQ(timing_.RenderTimeMs(180000, now_ms), now_ms);
  // The previous frame timestamp is 0 again: one second of RTP time up to
  // 90000 allows a full 100 ms step (from 180000 it would be reordering).
  timing_.SetJitterDelay(30);
  // The first call set the current delay to 30; this one raises the target to 340, which leaves
  // room for a full step.
  timing_.SetJitterDelay(330);
  timing_.UpdateCurrentDelay(90000u);
  EXPECT_EQ(Read(timing_).current_delay_ms, 130);
}

// The target falls from 40 + 20 + 10 to 40 + 10, while the current delay stays at 40 because no
// update runs.
TEST_F(VCMTimingTest, ResetDecodeTimeForgetsOnlyTheDecodeTimes) {
  timing_.SetJitterDelay(40);
  DecodeTook(20);
  EXPECT_EQ(timing_.TargetVideoDelay(), 70u);
  timing_.ResetDecodeTime();
  const Timings t = Read(timing_);
  EXPECT_EQ(t.max_decode_ms, 0);
  EXPECT_EQ(t.target_delay_ms, 50);
  EXPECT_EQ(t.current_delay_ms, 40);
  EXPECT_EQ(t.jitter_buffer_ms, 40);
}

// The slave has no delay of its own yet, so RenderTimeMs returns the bare estimate: 90000 ticks
// after the master's arrival, thus 1000 ms later. It is a local object and goes before the
// fixture's timing, whose extrapolator it uses.
TEST_F(VCMTimingTest, ASlaveTimingSharesTheMastersArrivals) {
  VCMTiming slave(&clock_, &timing_);
  timing_.IncomingTimestamp(90000, kStartMs);
  EXPECT_EQ(slave.RenderTimeMs(180000, kStartMs + 5000), kStartMs + 1000);
  // Agrees with the first arrival, 90000 ticks in 1000 ms, so the shared estimate stays on the
  // same line.
  slave.IncomingTimestamp(180000, kStartMs + 1000);
  EXPECT_EQ(timing_.RenderTimeMs(270000, kStartMs + 5000), kStartMs + 2000);
}

// Frames decoded every 40 ms, every late_every-th one late_ms after its
// render deadline; the timing is destroyed destroy_after_ms after the first.
TEST(VCMTimingStatistics, ReportedWhenDestroyedAfterTenSeconds) {
  struct Row {
    const char* name;
    int frames;
    int late_every;  // 0: none late
    int late_ms;
    int64_t destroy_after_ms;
    int fps;  // -1: no samples at all
    int delayed_percent;
    int avg_delay_ms;  // -1: no sample
  };
  const Row rows[] = {
      {"under 10 s: nothing", 249, 0, 0, 9999, -1, 0, -1},
      {"25 frames/s, none late", 250, 0, 0, 10000, 25, 0, -1},
      {"every 5th frame 12 ms late", 250, 5, 12, 10000, 25, 20, 12},
      {"frames per second round to nearest", 255, 0, 0, 10200, 26, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Samples are looked up by histogram name and not per timing, so those of the previous row
    // have to be cleared.
    metrics::Reset();
    SimulatedClock clock(kStartMs * 1000);
    {
      // The inner block ends this object's life before the expectations, since the histograms are
      // written by its destructor.
      VCMTiming timing(&clock);
      for (int i = 0; i < row.frames; ++i) {
        const int64_t now_ms = clock.TimeInMilliseconds();
        // With every 5th of 250 frames late, 50 frames count, which is 20 percent.
        const bool late = row.late_every > 0 && i % row.late_every == 0;
        // The render deadline is the render time less the default render delay, so it falls 5 ms
        // after the decode for a punctual frame and late_ms before it for a late one.
        const int64_t render_ms = now_ms + VCMTiming::kDefaultRenderDelayMs + (late ? -row.late_ms : 5);
        timing.StopDecodeTimer(0, 5, now_ms, render_ms);
        // No step after the last frame, so the clock isn't past the time of destruction: 250
        // frames end at 9960 ms.
        if (i + 1 < row.frames) clock.AdvanceTimeMilliseconds(40);
      }
      // Advances by whatever is missing to the exact run time, which places the rows at 9999 and
      // 10000 ms on either side of the reporting limit.
      clock.AdvanceTimeMilliseconds(kStartMs + row.destroy_after_ms - clock.TimeInMilliseconds());
    }
    if (row.fps < 0) {
      EXPECT_EQ(metrics::NumSamples("WebRTC.Video.DecodedFramesPerSecond"), 0);
      EXPECT_EQ(metrics::NumSamples("WebRTC.Video.DelayedFramesToRenderer"), 0);
    } else {
      // The map goes from sample value to number of samples, so this demands one sample with
      // exactly this value.
      EXPECT_EQ(metrics::Samples("WebRTC.Video.DecodedFramesPerSecond"), (std::map<int, int>{{row.fps, 1}}));
      EXPECT_EQ(metrics::Samples("WebRTC.Video.DelayedFramesToRenderer"),
                (std::map<int, int>{{row.delayed_percent, 1}}));
    }
    // The average has its own check, because a stream without late frames reports the other two
    // histograms but not this one.
    if (row.avg_delay_ms < 0) {
      EXPECT_EQ(metrics::NumSamples("WebRTC.Video.DelayedFramesToRenderer_AvgDelayInMs"), 0);
    } else {
      EXPECT_EQ(metrics::Samples("WebRTC.Video.DelayedFramesToRenderer_AvgDelayInMs"),
                (std::map<int, int>{{row.avg_delay_ms, 1}}));
    }
  }
}

}  // namespace
}  // namespace vesmo
