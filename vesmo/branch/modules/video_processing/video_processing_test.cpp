/*
 * Drives VideoProcessing through its public interface on a simulated clock, so rates depend on the
 * time steps and not on the speed of the machine. The decimation tests use frames already at the
 * target size, so a null result there means a dropped frame. The scaling tests switch decimation
 * off, so a null there means a frame that is empty or cannot be scaled.
 */
#include "vesmo/branch/modules/video_processing/video_processing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

// Well above zero, since the decimator reads an arrival stamp of 0 ms as an empty slot.
constexpr int64_t kStartUs = 5'000'000'000;

VideoFrame MakeFrame(int width, int height, uint32_t timestamp = 0) {
  std::shared_ptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  buffer->InitializeData();
  return VideoFrame(buffer, timestamp, 0, kVideoRotation_0);
}

// --- Frame-rate decimation ---------------------------------------------------

struct DecimationCase {
  const char* name;
  int input_fps;
  int target_fps;  // -1: decimation off
  bool decimation_enabled;
  int min_kept_per_second;
  int max_kept_per_second;
};
// Lets gtest print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const DecimationCase& c) { return os << c.name; }

class DecimationTest : public ::testing::TestWithParam<DecimationCase> {};

// Frames offered at a steady rate for four seconds; what leaves in the
// last two, once the two-second rate window is full, per second.
TEST_P(DecimationTest, KeepsTheTargetRateOfASteadyInput) {
  const DecimationCase& c = GetParam();
  SimulatedClock clock(kStartUs);
  std::unique_ptr<VideoProcessing> vp(VideoProcessing::Create(&clock));
  // The 30 is replaced by the case's own target on the next line; what matters here is the size,
  // which equals the frame's, so nothing is scaled.
  ASSERT_EQ(VPM_OK, vp->SetTargetResolution(64, 48, 30));
  vp->SetTargetFramerate(c.target_fps);
  // Setting a target switches decimation on again, so the switch comes last.
  if (!c.decimation_enabled) vp->EnableTemporalDecimation(false);

  const VideoFrame frame = MakeFrame(64, 48);
  // Whole microseconds: 33333 for 30 frames/s.
  const int64_t interval_us = 1'000'000 / c.input_fps;
  int kept_late = 0;
  for (int i = 0; i < 4 * c.input_fps; ++i) {
    const bool late = i >= 2 * c.input_fps;
    // PreprocessFrame stands first in the condition so that it runs for the early frames too;
    // after "late &&" they would never reach the rate window.
    if (vp->PreprocessFrame(frame) != nullptr && late) ++kept_late;
    clock.AdvanceTimeMicroseconds(interval_us);
  }
  // Two seconds are counted, so the bounds double: 30 into 15 must keep 28 to 32 of the last 60
  // frames.
  EXPECT_GE(kept_late, 2 * c.min_kept_per_second);
  EXPECT_LE(kept_late, 2 * c.max_kept_per_second);
}

// The lambda's result becomes part of the test name, where gtest takes only letters, digits and
// underscores, hence the run-together case names.
INSTANTIATE_TEST_SUITE_P(
    Rates, DecimationTest,
    ::testing::Values(DecimationCase{"ThirtyIntoThirtyKeepsAll", 30, 30, true, 30, 30},
                      DecimationCase{"ThirtyIntoFifteenKeepsHalf", 30, 15, true, 14, 16},
                      DecimationCase{"ThirtyIntoTenKeepsAThird", 30, 10, true, 9, 11},
                      DecimationCase{"ThirtyIntoTwentyFiveDropsFive", 30, 25, true, 24, 26},
                      DecimationCase{"SlowerInputThanTargetKeepsAll", 10, 30, true, 10, 10},
                      DecimationCase{"TargetMinusOneSwitchesDecimationOff", 30, -1, true, 30, 30},
                      DecimationCase{"DecimationSwitchedOffKeepsAll", 30, 10, false, 30, 30}),
    [](const ::testing::TestParamInfo<DecimationCase>& info) { return std::string(info.param.name); });

// The reported rate is the smaller of target and measured input, not a count of kept frames: input
// at about 30 against a target of 15 gives 15.
TEST(DecimationTest, ReportsTheDecimatedRate) {
  SimulatedClock clock(kStartUs);
  std::unique_ptr<VideoProcessing> vp(VideoProcessing::Create(&clock));
  ASSERT_EQ(VPM_OK, vp->SetTargetResolution(64, 48, 15));
  const VideoFrame frame = MakeFrame(64, 48);
  for (int i = 0; i < 60; ++i) {
    vp->PreprocessFrame(frame);
    clock.AdvanceTimeMicroseconds(1'000'000 / 30);
  }
  EXPECT_EQ(15u, vp->GetDecimatedFrameRate());
}

// --- Target resolution and scaling ----------------------------------------

struct TargetCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t frame_rate;
  int32_t result;
};
std::ostream& operator<<(std::ostream& os, const TargetCase& c) { return os << c.name; }

class TargetResolutionTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetResolutionTest, RefusesZeroValues) {
  const TargetCase& c = GetParam();
  SimulatedClock clock(kStartUs);
  std::unique_ptr<VideoProcessing> vp(VideoProcessing::Create(&clock));
  EXPECT_EQ(c.result, vp->SetTargetResolution(c.width, c.height, c.frame_rate));
  // A refused size is not read back, as the getters would then give the resampler's initial 0.
  if (c.result == VPM_OK) {
    EXPECT_EQ(c.width, vp->GetDecimatedWidth());
    EXPECT_EQ(c.height, vp->GetDecimatedHeight());
  }
}

// Each refused case has a single zero, so each of the three checks is shown to work alone.
INSTANTIATE_TEST_SUITE_P(Values, TargetResolutionTest,
                         ::testing::Values(TargetCase{"AllSetIsAccepted", 640, 360, 30, VPM_OK},
                                           TargetCase{"ZeroWidth", 0, 360, 30, VPM_PARAMETER_ERROR},
                                           TargetCase{"ZeroHeight", 640, 0, 30, VPM_PARAMETER_ERROR},
                                           TargetCase{"ZeroFrameRate", 640, 360, 0, VPM_PARAMETER_ERROR}),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

class ScalerTest : public ::testing::Test {
 protected:
  // With decimation on, frames offered at one clock time could be dropped for their rate.
  ScalerTest() : clock_(kStartUs), vp_(VideoProcessing::Create(&clock_)) { vp_->EnableTemporalDecimation(false); }

  // Declared before vp_, which holds its address: built first and destroyed last.
  SimulatedClock clock_;
  std::unique_ptr<VideoProcessing> vp_;
};

TEST_F(ScalerTest, FrameOfTheTargetSizePassesUntouched) {
  ASSERT_EQ(VPM_OK, vp_->SetTargetResolution(641, 361, 30));
  const VideoFrame frame = MakeFrame(641, 361, 1234);
  const VideoFrame* out = vp_->PreprocessFrame(frame);
  ASSERT_NE(out, nullptr);
  // The same address proves that no copy was made.
  EXPECT_EQ(out, &frame);
}

TEST_F(ScalerTest, NoRescalingModePassesEverySize) {
  // Set before the size: in this mode the resampler accepts a target without storing it, and the
  // larger frame still comes back as it is.
  vp_->SetInputFrameResampleMode(kNoRescaling);
  ASSERT_EQ(VPM_OK, vp_->SetTargetResolution(320, 180, 30));
  const VideoFrame frame = MakeFrame(640, 360);
  EXPECT_EQ(vp_->PreprocessFrame(frame), &frame);
}

// A horizontal luma ramp halved in width is the ramp at every second
// column (bilinear: the mean of each pair of columns); flat chroma stays
// flat. Odd sizes scale with their last chroma column and row.
TEST_F(ScalerTest, ScalesBilinearlyToTheTargetAndKeepsTheFrameRecord) {
  constexpr int kWidth = 257;
  constexpr int kHeight = 145;
  std::shared_ptr<I420Buffer> source = I420Buffer::Create(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    // The cast wraps at 256, so the last column, x = 256, holds 0 and breaks the ramp.
    for (int x = 0; x < kWidth; ++x) source->MutableDataY()[y * source->StrideY() + x] = static_cast<uint8_t>(x);
  }
  for (int y = 0; y < I420Buffer::ChromaHeight(kHeight); ++y) {
    for (int x = 0; x < I420Buffer::ChromaWidth(kWidth); ++x) {
      source->MutableDataU()[y * source->StrideU() + x] = 90;
      source->MutableDataV()[y * source->StrideV() + x] = 200;
    }
  }
  // The times, rotation and attribute are set to distinct values, so one lost or mixed up in the
  // copy would show.
  VideoFrame frame(source, 90000, 777, kVideoRotation_90);
  frame.set_ntp_time_ms(1000);
  frame.set_frame_attribute(0.25);

  ASSERT_EQ(VPM_OK, vp_->SetTargetResolution(128, 72, 30));
  const VideoFrame* out = vp_->PreprocessFrame(frame);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out, &frame);
  EXPECT_EQ(128, out->width());
  EXPECT_EQ(72, out->height());
  EXPECT_EQ(90000u, out->timestamp());
  EXPECT_EQ(777, out->render_time_ms());
  EXPECT_EQ(1000, out->ntp_time_ms());
  EXPECT_EQ(kVideoRotation_90, out->rotation());
  EXPECT_EQ(0.25, out->frame_attribute());

  const VideoFrameBuffer& scaled = *out->video_frame_buffer();
  const double step = static_cast<double>(kWidth) / 128.0;
  for (int y = 0; y < 72; y += 7) {
    // The edge columns are left out: output column 127 lies at about 255.5 in the source and would
    // blend in the wrapped 0.
    for (int x = 1; x < 127; ++x) {
      // Maps pixel centres: step is 257 / 128, about 2.008, so output column 1 lies at 1.5 * 2.008
      // - 0.5, about 2.51. The 1.5 tolerance leaves room for rounding to whole luma values.
      const double expected = (x + 0.5) * step - 0.5;
      EXPECT_NEAR(expected, scaled.DataY()[y * scaled.StrideY() + x], 1.5) << "at " << x << "," << y;
    }
  }
  // Chroma planes are half of 128 x 72 each way, so 64 x 36.
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(90, scaled.DataU()[y * scaled.StrideU() + x]);
      ASSERT_EQ(200, scaled.DataV()[y * scaled.StrideV() + x]);
    }
  }
  // The source is left as it was.
  EXPECT_EQ(100, source->DataY()[100]);
}

TEST_F(ScalerTest, EmptyFrameAndNativeHandleYieldNone) {
  ASSERT_EQ(VPM_OK, vp_->SetTargetResolution(64, 48, 30));
  EXPECT_EQ(vp_->PreprocessFrame(VideoFrame()), nullptr);
  class Handle : public NativeHandleBuffer {
   public:
    // 128 x 96 differs from the 64 x 48 target on purpose: a native frame of the target size would
    // be passed through and never reach the resampler's refusal.
    explicit Handle(void* handle) : NativeHandleBuffer(handle, 128, 96) {}
    std::shared_ptr<VideoFrameBuffer> NativeToI420Buffer() override { return nullptr; }
  };
  // Only its address is used, as a handle that is not null.
  int handle = 0;
  VideoFrame native(std::make_shared<Handle>(&handle), 0, 0, kVideoRotation_0);
  EXPECT_EQ(vp_->PreprocessFrame(native), nullptr);
}

TEST_F(ScalerTest, NoContentMetrics) {
  vp_->EnableContentAnalysis(true);
  EXPECT_EQ(vp_->GetContentMetrics(), nullptr);
}

}  // namespace
}  // namespace vesmo
