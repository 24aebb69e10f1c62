#include "vesmo/branch/video/overuse_frame_detector.h"

#include <gtest/gtest.h>

#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

class CountingOveruseObserver : public CpuOveruseObserver {
 public:
  void OveruseDetected() override { ++overuses; }
  void NormalUsage() override { ++normal; }
  int overuses = 0;
  int normal = 0;
};

class RecordingMetricsObserver : public CpuOveruseMetricsObserver {
 public:
  void OnEncodedFrameTimeMeasured(int encode_duration_ms, const CpuOveruseMetrics& metrics) override {
    durations.push_back(encode_duration_ms);
    usage.push_back(metrics.encode_usage_percent);
  }
  std::vector<int> durations;
  std::vector<int> usage;
};

class OveruseFrameDetectorTest : public ::testing::Test {
 protected:
  OveruseFrameDetectorTest() : clock_(1'000'000'000), detector_(&clock_, CpuOveruseOptions(), &overuse_, &metrics_) {}

  // Frames at 30 fps, each sent encode_ms after its capture.
  void Run(int frames, int encode_ms) {
    for (int i = 0; i < frames; ++i) {
      VideoFrame frame(I420Buffer::Create(64, 48), timestamp_, 0, kVideoRotation_0);
      detector_.FrameCaptured(frame);
      clock_.AdvanceTimeMilliseconds(encode_ms);
      detector_.FrameSent(timestamp_);
      clock_.AdvanceTimeMilliseconds(33 - encode_ms);
      timestamp_ += 3000;
      if (clock_.TimeInMilliseconds() % 5000 < 33) detector_.Process();
    }
  }

  SimulatedClock clock_;
  CountingOveruseObserver overuse_;
  RecordingMetricsObserver metrics_;
  OveruseFrameDetector detector_;
  uint32_t timestamp_ = 90000;
};

// Each frame's encode time is taken once its capture is a second old; the
// usage is the initial mid-threshold value until enough frames are in, then
// encode time over frame interval.
TEST_F(OveruseFrameDetectorTest, MeasuresEncodeTimeAndUsage) {
  Run(60, 10);
  ASSERT_FALSE(metrics_.durations.empty());
  EXPECT_EQ(10, metrics_.durations.front());
  EXPECT_EQ(70, metrics_.usage.front());  // (55 + 85) / 2

  Run(600, 20);
  EXPECT_EQ(20, metrics_.durations.back());
  // 20 ms of every 33 ms.
  EXPECT_NEAR(61, metrics_.usage.back(), 3);
  EXPECT_EQ(metrics_.usage.back(), detector_.GetMetrics().encode_usage_percent);
}

TEST_F(OveruseFrameDetectorTest, SignalsNoOveruseHoweverLongEncodingTakes) {
  Run(600, 32);
  EXPECT_GT(metrics_.usage.back(), CpuOveruseOptions().high_encode_usage_threshold_percent);
  EXPECT_EQ(0, overuse_.overuses);
  EXPECT_EQ(0, overuse_.normal);
}

TEST_F(OveruseFrameDetectorTest, FramesNeverSentAreForgotten) {
  for (int i = 0; i < 100; ++i) {
    detector_.FrameCaptured(VideoFrame(I420Buffer::Create(64, 48), timestamp_ += 3000, 0, kVideoRotation_0));
    clock_.AdvanceTimeMilliseconds(33);
  }
  EXPECT_TRUE(metrics_.durations.empty());
  // Measurement goes on with the frames that are sent.
  Run(60, 5);
  ASSERT_FALSE(metrics_.durations.empty());
  EXPECT_EQ(5, metrics_.durations.back());
}

}  // namespace
}  // namespace vesmo
