#include "vesmo/modules/video_coding/jitter_delay_estimator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

constexpr int64_t kStartMs = 10000;
constexpr int64_t kRttMs = 200;

TEST(JitterDelayEstimator, EvaluationOfAHistory) {
  struct Row {
    const char* name;
    std::deque<int64_t> history;
    JitterDelayEstimator::Evaluation expected;  // mean, max abs, variance, deviation, delay
  };
  std::deque<int64_t> alternating;
  for (int i = 0; i < 10; ++i) {
    alternating.push_back(-30);
    alternating.push_back(90);
  }
  const Row rows[] = {
      {"20 and 140 ms intervals alternating", alternating, {30, 90, 3600, 60, 120}},
      {"steady 25 frames/s", std::deque<int64_t>(20, -10), {-10, 10, 0, 0, -10}},
      {"the mean truncates towards zero", {-1, -2}, {-1, 2, 0, 0, -1}},
      {"the deviation truncates", {0, 10, 0, 10, 0, 10, 0}, {4, 10, 24, 4, 10}},
      {"1.5 x deviation truncates", {0, 2}, {1, 2, 1, 1, 2}},
      {"one value", {-50}, {-50, 50, 0, 0, -50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const JitterDelayEstimator::Evaluation e = JitterDelayEstimator::Evaluate(row.history);
    EXPECT_EQ(e.mean, row.expected.mean);
    EXPECT_EQ(e.max_abs, row.expected.max_abs);
    EXPECT_EQ(e.variance, row.expected.variance);
    EXPECT_EQ(e.deviation, row.expected.deviation);
    EXPECT_EQ(e.delay, row.expected.delay);
  }
}

// Frames handed to decoding at the given intervals (cycled), each extracted
// at its latest packet time; the jitter delay is read after the listed
// frames (frame 0 is the first).
TEST(JitterDelayEstimator, FollowsTheFrameIntervals) {
  struct Checkpoint {
    int frame;
    uint32_t jitter_delay_ms;
  };
  struct Row {
    const char* name;
    std::vector<int64_t> intervals_ms;
    std::vector<Checkpoint> checkpoints;
  };
  const Row rows[] = {
      // Evaluations at frames 13, 26, 39 ...: the first still holds the
      // first frame's -50, the next averages its 3 with -10.
      {"25 frames/s: 0, the delay of -10 raised to 0", {40}, {{12, 0}, {13, 3}, {26, 0}, {100, 0}}},
      // Evaluations at frames 6, 12, 18, 24, 30 (more than 500 ms apart);
      // the first frame's -50 leaves the history at frame 20.
      {"10 frames/s: 50 after two evaluations of a clean history", {100},
       {{5, 0}, {6, 87}, {11, 87}, {12, 84}, {18, 79}, {24, 63}, {29, 63}, {30, 50}, {60, 50}}},
      {"20 and 140 ms alternating", {20, 140}, {{80, 120}}},
      {"very irregular arrival is capped", {10, 700, 30, 1200, 5}, {{40, 300}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(kStartMs * 1000);
    JitterDelayEstimator estimator(&clock);
    size_t next = 0;
    for (int frame = 0; frame <= row.checkpoints.back().frame; ++frame) {
      if (frame > 0) clock.AdvanceTimeMilliseconds(row.intervals_ms[(frame - 1) % row.intervals_ms.size()]);
      estimator.UpdateAtExtraction(clock.TimeInMilliseconds(), kRttMs);
      if (next < row.checkpoints.size() && row.checkpoints[next].frame == frame) {
        EXPECT_EQ(estimator.EstimatedJitterMs(), row.checkpoints[next].jitter_delay_ms) << "frame " << frame;
        ++next;
      }
    }
  }
}

// 21 frames whose packets came interval_ms apart, extracted at one instant
// (nothing is evaluated), then one more 501 ms later: its evaluation sees 20
// equal deviations and moves the jitter delay from 0 to interval_ms - 50.
TEST(JitterDelayEstimator, LogsAChangeOfMoreThan70Ms) {
  struct Row {
    const char* name;
    int64_t interval_ms;
    uint32_t jitter_delay_ms;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"0 to 70 is quiet", 120, 70, {}},
      {"0 to 71 is logged", 121, 71,
       {"curdtms:71\t,avgdtms:71\t,var:0\t\t,dev:0\t,curjittdelay:71\t,historydtms_size:20\t,maxabsdtms:71"
        "\t,historyjitterdelay_szie:1\t,standdeviationjitterdelay_:71\t,rtt_ms_:200"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(kStartMs * 1000);
    JitterDelayEstimator estimator(&clock);
    test::LogCapture logs;
    int64_t packet_time_ms = 5000;
    for (int frame = 0; frame <= 20; ++frame, packet_time_ms += row.interval_ms) {
      estimator.UpdateAtExtraction(packet_time_ms, kRttMs);
    }
    EXPECT_EQ(estimator.EstimatedJitterMs(), 0u);
    clock.AdvanceTimeMilliseconds(501);
    estimator.UpdateAtExtraction(packet_time_ms, kRttMs);
    EXPECT_EQ(estimator.EstimatedJitterMs(), row.jitter_delay_ms);
    EXPECT_EQ(logs.messages(), row.lines);
    for (const test::CapturedLine& line : logs.lines()) {
      EXPECT_EQ(line.severity, LS_INFO);
      EXPECT_EQ(line.tag, "modules/video_coding/jitter_buffer");
    }
  }
}

}  // namespace
}  // namespace vesmo
