#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/video_send/video_send_fixture.h"
#include "vesmo/video/video_capture_input.h"

namespace ime {
namespace {

using vesmo::test::VideoSendFixture;

constexpr int kPayloadType = 100;

// The capture input shows each frame to the local renderer before it stamps
// it: what the facade made of a captured picture, on the capturing thread.
// Only the last frame is kept, so the pools get their buffers back.
class FrameRecorder : public vesmo::VideoRenderer {
 public:
  void RenderFrame(const vesmo::VideoFrame& frame, int /*time_to_render_ms*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = frame;
    ++count_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  vesmo::VideoFrame last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  vesmo::VideoFrame last_;
  int count_ = 0;
};

// A contiguous I420 picture as a capturer hands it in: Y, then U and V of
// (w + 1) / 2 x (h + 1) / 2.
std::vector<uint8_t> I420Picture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::vector<uint8_t> picture(luma + 2 * chroma);
  std::memset(picture.data(), y, luma);
  std::memset(picture.data() + luma, u, chroma);
  std::memset(picture.data() + luma + chroma, v, chroma);
  return picture;
}

class SendChannelApiTest : public ::testing::Test {
 protected:
  SendChannelApiTest() : clock_(1000000000), fixture_(Options(&clock_)) {}

  static VideoSendFixture::Options Options(vesmo::Clock* clock) {
    VideoSendFixture::Options options;
    options.clock = clock;
    options.start_threads = false;
    return options;
  }

  // A channel of the name's kind whose codec record has the given size.
  WebRTCVideoSendChannelAPI* MakeChannel(const std::string& channel_name, int configured_width = 0,
                                         int configured_height = 0, bool set_codec = true) {
    vesmo::VideoSendStreamConfig config = fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, channel_name);
    config.local_renderer = &recorder_;
    api_ = fixture_.CreateSendChannel(config);
    if (api_ != nullptr && set_codec) {
      EXPECT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, configured_width,
                                                                                      configured_height)));
    }
    return api_;
  }

  // One I420 frame; the clock moves on so its capture time is new.
  int32_t SendI420(int width, int height, int rotation = 0, uint8_t y = 80) {
    clock_.AdvanceTimeMilliseconds(33);
    std::vector<uint8_t> picture = I420Picture(width, height, y, 90, 160);
    return api_->IncomingRawFrame(picture.data(), 0, 0, rotation, width, 0.0, height,
                                  WebRTCVideoSendChannelAPI::kFormatI420);
  }

  vesmo::SimulatedClock clock_;
  VideoSendFixture fixture_;
  FrameRecorder recorder_;
  WebRTCVideoSendChannelAPI* api_ = nullptr;
};

// --- tier and scaling ---------------------------------------------------------

struct ScalingCase {
  const char* name;
  const char* channel_name;
  int32_t preference;
  int configured_width;
  int configured_height;
  uint32_t target_bps;
  int width;
  int height;
  int rotation;
  int expected_width;
  int expected_height;
};

class TierScalingTest : public SendChannelApiTest, public ::testing::WithParamInterface<ScalingCase> {};

TEST_P(TierScalingTest, FrameReachesTheEncoderAtTheRuleSize) {
  const ScalingCase& c = GetParam();
  ASSERT_NE(nullptr, MakeChannel(c.channel_name, c.configured_width, c.configured_height));
  api_->SetNetworkQosParam(c.preference);
  api_->SetTargetBitrate(c.target_bps);

  ASSERT_EQ(0, SendI420(c.width, c.height, c.rotation));
  const vesmo::VideoFrame frame = recorder_.last();
  ASSERT_TRUE(frame.video_frame_buffer());
  EXPECT_EQ(c.expected_width, frame.width());
  EXPECT_EQ(c.expected_height, frame.height());
  EXPECT_EQ(c.rotation, static_cast<int>(frame.rotation()));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TierScalingTest,
    ::testing::Values(
        // 921600 / (424 x 240) -> 425.3 x 239.2 -> multiples of 4.
        ScalingCase{"CameraAtInitialBitrateScalesToTier", "camera video", 0, 0, 0, 400000, 1280, 720, 0, 428, 240},
        ScalingCase{"SmallCameraKindScalesAsCamera", "camera video(small)", 0, 0, 0, 400000, 1280, 720, 0, 428,
                    240},
        // Row 0 below its own minimum: 1280x720 over 320x180 is exactly 4.
        ScalingCase{"TargetBelowLowestRowGivesRowZero", "camera video", 0, 0, 0, 200000, 1280, 720, 0, 320, 180},
        ScalingCase{"TierLargerThanFrameLeavesIt", "camera video", 0, 0, 0, 1500000, 1280, 720, 0, 1280, 720},
        ScalingCase{"PreferenceOneIgnoresTier", "camera video", 1, 0, 0, 400000, 1280, 720, 0, 1280, 720},
        ScalingCase{"PreferenceOneScalesToConfiguredSize", "camera video", 1, 640, 360, 400000, 1280, 720, 0, 640,
                    360},
        // 640x480 against 16:9: q = 1.33.
        ScalingCase{"PreferenceOneKeepsFrameOfOtherAspect", "camera video", 1, 640, 480, 400000, 1280, 720, 0,
                    1280, 720},
        // 1.778 / 1.667 = 1.067, inside 10 %.
        ScalingCase{"PreferenceOneAcceptsAspectWithinTenPercent", "camera video", 1, 600, 360, 400000, 1280, 720, 0,
                    600, 360},
        // 1.778 / 1.6 = 1.111, just outside.
        ScalingCase{"PreferenceOneRefusesAspectJustOutside", "camera video", 1, 640, 400, 400000, 1280, 720, 0,
                    1280, 720},
        // The configured pair is oriented like the frame.
        ScalingCase{"ConfiguredPortraitPairTurnsForLandscapeFrame", "camera video", 1, 360, 640, 400000, 1280, 720,
                    0, 640, 360},
        ScalingCase{"ConfiguredLargerThanFrameLeavesIt", "camera video", 1, 1920, 1080, 400000, 1280, 720, 0, 1280,
                    720},
        // 5184000 pixels: ratio 1.0 < 1.01 counts as 0.
        ScalingCase{"ScreenOf2880x1800StaysUnscaled", "screen video", 0, 0, 0, 400000, 2880, 1800, 0, 2880, 1800},
        // Ratio 1.6: 3035.8 x 1707.6 -> 3036 x 1708.
        ScalingCase{"ScreenOf3840x2160ScalesToReference", "screen video", 0, 0, 0, 400000, 3840, 2160, 0, 3036,
                    1708},
        ScalingCase{"ScreenScalesEvenWithPreferenceOne", "screen video", 1, 0, 0, 400000, 3840, 2160, 0, 3036, 1708},
        ScalingCase{"ScreenWithRotationAndPreferenceOneIsNotScaled", "screen video", 1, 0, 0, 400000, 3840, 2160,
                    180, 3840, 2160},
        // Unscaled at the 1920x1080 tier: the turned buffer still carries 90.
        ScalingCase{"Rotation90TurnsTheBuffer", "camera video", 0, 0, 0, 1500000, 640, 480, 90, 480, 640},
        ScalingCase{"Rotation270TurnsTheBuffer", "camera video", 0, 0, 0, 1500000, 640, 480, 270, 480, 640},
        ScalingCase{"Rotation180KeepsTheSize", "camera video", 0, 0, 0, 1500000, 640, 480, 180, 640, 480},
        // 640x480 over 424x240: 368 x 276 on the unrotated frame, swapped.
        ScalingCase{"Rotation90ScalesToTheSwappedTier", "camera video", 0, 0, 0, 400000, 640, 480, 90, 276, 368}),
    [](const ::testing::TestParamInfo<ScalingCase>& info) { return info.param.name; });

struct TierRowCase {
  const char* name;
  uint32_t target_bps;
  int row;
};

class TierRowTest : public SendChannelApiTest, public ::testing::WithParamInterface<TierRowCase> {};

TEST_P(TierRowTest, HighestRowAtOrBelowTheTarget) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  api_->SetTargetBitrate(GetParam().target_bps);
  ASSERT_EQ(0, SendI420(320, 180));
  ASSERT_NE(nullptr, api_->CurrentTier());
  EXPECT_EQ(&WebRTCVideoSendChannelAPI::kResolutionTiers[GetParam().row], api_->CurrentTier());
}

INSTANTIATE_TEST_SUITE_P(Rows, TierRowTest,
                         ::testing::Values(TierRowCase{"Zero", 0, 0}, TierRowCase{"BelowLowest", 249999, 0},
                                           TierRowCase{"AtLowest", 250000, 0},
                                           TierRowCase{"JustBelowSecond", 349999, 0},
                                           TierRowCase{"Initial", 400000, 1}, TierRowCase{"AtThird", 500000, 2},
                                           TierRowCase{"AtFourth", 800000, 3}, TierRowCase{"AtTop", 1500000, 4},
                                           TierRowCase{"AboveTop", 5000000, 4}),
                         [](const ::testing::TestParamInfo<TierRowCase>& info) { return info.param.name; });

TEST_F(SendChannelApiTest, TierIsChosenAgainOnThe76thFrame) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  ASSERT_EQ(0, SendI420(1280, 720));
  EXPECT_EQ(428, recorder_.last().width());

  // The new target counts only once the countdown of 75 frames has run out.
  api_->SetTargetBitrate(800000);
  for (int frame = 2; frame <= 75; ++frame) {
    ASSERT_EQ(0, SendI420(1280, 720));
    ASSERT_EQ(428, recorder_.last().width()) << "frame " << frame;
  }
  ASSERT_EQ(0, SendI420(1280, 720));
  EXPECT_EQ(1280, recorder_.last().width());
  EXPECT_EQ(&WebRTCVideoSendChannelAPI::kResolutionTiers[3], api_->CurrentTier());
}

TEST_F(SendChannelApiTest, TargetFollowsTheChannelsBitrateUpdates) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  EXPECT_EQ(WebRTCVideoSendChannelAPI::kInitialTargetBitrateBps, api_->TargetBitrate());
  vesmo::test::LogCapture log;
  api_->send_channel()->OnBitrateUpdated(640000, 12, 40);
  EXPECT_EQ(640000u, api_->TargetBitrate());
  EXPECT_TRUE(
      log.Contains("WebRTCVideoSendChannel::OnBitrateUpdated::bitrate bps[640000], fraction loss[12], rtt[40]."));
}

// A channel made after the stream's first estimate hears its share when it
// registers, so its first picture is sized by that share, held to the
// codec's limits (the stream's 500-1300 kbps), not by the initial target.
struct FirstShareCase {
  const char* name;
  uint32_t estimate_bps;  // 0: none before the channel
  uint32_t target_bps;
  int first_width;
};
std::ostream& operator<<(std::ostream& os, const FirstShareCase& c) { return os << c.name; }

class FirstShareTest : public SendChannelApiTest, public ::testing::WithParamInterface<FirstShareCase> {};

TEST_P(FirstShareTest, FirstFrameIsSizedByTheShareOfTheEstimate) {
  const FirstShareCase& c = GetParam();
  if (c.estimate_bps > 0) fixture_.OnNetworkChanged(c.estimate_bps, 0, 30);
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  EXPECT_EQ(c.target_bps, api_->TargetBitrate());
  ASSERT_EQ(0, SendI420(1280, 720));
  EXPECT_EQ(c.first_width, recorder_.last().width());
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, FirstShareTest,
    ::testing::Values(
        FirstShareCase{"NoEstimateYetKeepsTheInitialTarget", 0, WebRTCVideoSendChannelAPI::kInitialTargetBitrateBps,
                       428},
        FirstShareCase{"AnEstimateOfTheLargeTierGivesItsSize", 900000, 900000, 1280},
        FirstShareCase{"AnEstimateAboveTheMaximumIsHeldToIt", 5000000, 1300000, 1280},
        FirstShareCase{"AnEstimateBelowTheMinimumGivesTheMinimum", 300000, 500000, 640}),
    [](const ::testing::TestParamInfo<FirstShareCase>& info) { return info.param.name; });

TEST_F(SendChannelApiTest, Rotation90MovesTheTopLeftToTheTopRight) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  api_->SetTargetBitrate(1500000);
  std::vector<uint8_t> picture = I420Picture(640, 480, 50, 128, 128);
  picture[0] = 200;  // top left
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, api_->IncomingRawFrame(picture.data(), 0, 0, 90, 640, 0.0, 480, 0));
  const auto buffer = recorder_.last().video_frame_buffer();
  ASSERT_EQ(480, buffer->width());
  // Clockwise: the first row's left end becomes the last column's top.
  EXPECT_EQ(200, buffer->DataY()[479]);
  EXPECT_EQ(50, buffer->DataY()[0]);
}

TEST_F(SendChannelApiTest, FrameCarriesTimesAndAttribute) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  std::vector<uint8_t> picture = I420Picture(320, 180, 16, 128, 128);
  ASSERT_EQ(0, api_->IncomingRawFrame(picture.data(), 4321, 777, 0, 320, 2.5, 180, 0));
  const vesmo::VideoFrame frame = recorder_.last();
  EXPECT_EQ(4321u, frame.timestamp());
  EXPECT_EQ(777, frame.render_time_ms());
  EXPECT_DOUBLE_EQ(2.5, frame.frame_attribute());
}

// The chroma planes of an odd-sized picture are (w + 1) / 2 x (h + 1) / 2;
// reading them at w / 2 offsets would take V from inside U.
TEST_F(SendChannelApiTest, OddSizedI420IsReadWithRoundedUpChroma) {
  ASSERT_NE(nullptr, MakeChannel("screen video"));
  const int width = 641;
  const int height = 481;
  std::vector<uint8_t> picture = I420Picture(width, height, 70, 40, 220);
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, api_->IncomingRawFrame(picture.data(), 0, 0, 0, width, 0.0, height, 0));
  const auto buffer = recorder_.last().video_frame_buffer();
  ASSERT_EQ(width, buffer->width());
  ASSERT_EQ(height, buffer->height());
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  int wrong_u = 0;
  int wrong_v = 0;
  for (int row = 0; row < chroma_height; ++row) {
    for (int column = 0; column < chroma_width; ++column) {
      wrong_u += buffer->DataU()[row * buffer->StrideU() + column] != 40;
      wrong_v += buffer->DataV()[row * buffer->StrideV() + column] != 220;
    }
  }
  EXPECT_EQ(0, wrong_u);
  EXPECT_EQ(0, wrong_v);
}

TEST_F(SendChannelApiTest, ArgbInputIsConvertedWithoutItsAlpha) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  api_->SetTargetBitrate(1500000);
  const int width = 64;
  const int height = 32;
  std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < argb.size(); i += 4) {
    argb[i] = static_cast<uint8_t>(i);  // alpha, ignored
    argb[i + 1] = 200;                  // R
    argb[i + 2] = 30;                   // G
    argb[i + 3] = 60;                   // B
  }
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, api_->IncomingRawFrame(argb.data(), 0, 0, 0, width, 0.0, height,
                                      WebRTCVideoSendChannelAPI::kFormatArgb));
  const auto buffer = recorder_.last().video_frame_buffer();
  ASSERT_EQ(width, buffer->width());
  // Studio-range BT.601 of (R, G, B) = (200, 30, 60).
  const double r = 200, g = 30, b = 60;
  EXPECT_NEAR(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255, buffer->DataY()[0], 1.0);
  EXPECT_NEAR(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255, buffer->DataU()[0], 1.0);
  EXPECT_NEAR(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255, buffer->DataV()[0], 1.0);
}

// --- 32-bit input with alpha ----------------------------------------------------

struct AlphaCase {
  const char* name;
  bool argb;  // bytes A,R,G,B; else B,G,R,A
};

class AlphaFrameTest : public SendChannelApiTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaFrameTest, ColourAboveAlphaAsGrey) {
  const bool argb = GetParam().argb;
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  const int width = 1280;
  const int height = 720;
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<uint8_t> input(pixels * 4);
  std::vector<uint8_t> rgb(pixels * 3);  // the colour alone, bytes R,G,B
  uint32_t seed = 7;
  for (size_t i = 0; i < pixels; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint8_t r = static_cast<uint8_t>(seed >> 8);
    const uint8_t g = static_cast<uint8_t>(seed >> 16);
    const uint8_t b = static_cast<uint8_t>((i % width) / 5);
    const uint8_t a = static_cast<uint8_t>((i / width) * 255 / (height - 1));
    uint8_t* p = &input[i * 4];
    if (argb) {
      p[0] = a, p[1] = r, p[2] = g, p[3] = b;
    } else {
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
    rgb[i * 3] = r, rgb[i * 3 + 1] = g, rgb[i * 3 + 2] = b;
  }

  clock_.AdvanceTimeMilliseconds(33);
  const int32_t result = argb ? api_->IncomingArgbAlphaFrame(input.data(), 0, 0, 0, width, height)
                              : api_->IncomingBgraAlphaFrame(input.data(), 0, 0, 0, width, height);
  ASSERT_EQ(0, result);
  const auto buffer = recorder_.last().video_frame_buffer();
  ASSERT_TRUE(buffer);
  ASSERT_EQ(width, buffer->width());
  ASSERT_EQ(2 * height, buffer->height());

  // The upper half is libyuv's conversion of the colour picture by itself.
  auto expected = vesmo::I420Buffer::Create(width, height);
  libyuv::RAWToI420(rgb.data(), width * 3, expected->MutableDataY(), expected->StrideY(), expected->MutableDataU(),
                    expected->StrideU(), expected->MutableDataV(), expected->StrideV(), width, height);
  int mismatches = 0;
  for (int row = 0; row < height; ++row) {
    mismatches += std::memcmp(buffer->DataY() + row * buffer->StrideY(), expected->DataY() + row * expected->StrideY(),
                              width) != 0;
  }
  for (int row = 0; row < height / 2; ++row) {
    mismatches += std::memcmp(buffer->DataU() + row * buffer->StrideU(), expected->DataU() + row * expected->StrideU(),
                              width / 2) != 0;
    mismatches += std::memcmp(buffer->DataV() + row * buffer->StrideV(), expected->DataV() + row * expected->StrideV(),
                              width / 2) != 0;
  }
  EXPECT_EQ(0, mismatches) << "rows of the colour half that differ";

  // The lower half is the alpha as grey: studio-range luma of (a, a, a),
  // neutral chroma.
  int wrong_luma = 0;
  int wrong_chroma = 0;
  for (int row = 0; row < height; ++row) {
    const int a = row * 255 / (height - 1);
    const int expected_luma = 16 + (219 * a + 127) / 255;
    for (int column = 0; column < width; column += 7) {
      wrong_luma += std::abs(buffer->DataY()[(height + row) * buffer->StrideY() + column] - expected_luma) > 1;
    }
  }
  for (int row = height / 2; row < height; ++row) {
    for (int column = 0; column < width / 2; column += 5) {
      wrong_chroma += std::abs(buffer->DataU()[row * buffer->StrideU() + column] - 128) > 1;
      wrong_chroma += std::abs(buffer->DataV()[row * buffer->StrideV() + column] - 128) > 1;
    }
  }
  EXPECT_EQ(0, wrong_luma);
  EXPECT_EQ(0, wrong_chroma);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AlphaFrameTest,
                         ::testing::Values(AlphaCase{"ARGB", true}, AlphaCase{"BGRA", false}),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) { return info.param.name; });

TEST_F(SendChannelApiTest, AlphaFrameIsNeitherScaledNorRotated) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  api_->SetTargetBitrate(200000);
  std::vector<uint8_t> input(640 * 480 * 4, 0x80);
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, api_->IncomingArgbAlphaFrame(input.data(), 0, 0, 90, 640, 480));
  const vesmo::VideoFrame frame = recorder_.last();
  EXPECT_EQ(640, frame.width());
  EXPECT_EQ(960, frame.height());
  EXPECT_EQ(vesmo::kVideoRotation_90, frame.rotation());
}

struct ConversionBufferCase {
  const char* name;
  int width;
  int height;
  size_t expected_bytes;
};

class ConversionBufferTest : public SendChannelApiTest,
                             public ::testing::WithParamInterface<ConversionBufferCase> {};

TEST_P(ConversionBufferTest, ReplacedOnlyAboveItsPixels) {
  const ConversionBufferCase& c = GetParam();
  ASSERT_NE(nullptr, MakeChannel("screen video"));
  EXPECT_EQ(WebRTCVideoSendChannelAPI::kConversionBufferBytes, api_->ConversionBufferSize());
  std::vector<uint8_t> input(static_cast<size_t>(c.width) * c.height * 4, 0x40);
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, api_->IncomingBgraAlphaFrame(input.data(), 0, 0, 0, c.width, c.height));
  EXPECT_EQ(c.expected_bytes, api_->ConversionBufferSize());
  EXPECT_EQ(2 * c.height, recorder_.last().height());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ConversionBufferTest,
    ::testing::Values(ConversionBufferCase{"FullHdFits", 1920, 1080, 24883200},
                      ConversionBufferCase{"ExactlyItsPixelsFit", 2560, 1620, 24883200},
                      ConversionBufferCase{"LargerScreenGetsItsOwn", 2880, 1800, 2880u * 1800u * 6u}),
    [](const ::testing::TestParamInfo<ConversionBufferCase>& info) { return info.param.name; });

// --- pre-encoded input -------------------------------------------------------------

TEST_F(SendChannelApiTest, EncodedInputPassesUntouched) {
  ASSERT_NE(nullptr, MakeChannel("screen video"));
  api_->SetTargetBitrate(200000);
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(0, api_->IncomingEncodedFrame(bytes.data(), static_cast<int32_t>(bytes.size()), 12345, 91,
                                          vesmo::kVideoFrameKey, 3840, 2160));
  const vesmo::VideoFrame frame = recorder_.last();
  EXPECT_TRUE(frame.is_pre_encoded());
  EXPECT_FALSE(frame.video_frame_buffer());
  EXPECT_EQ(91, frame.encoded_video_type());
  EXPECT_EQ(vesmo::kVideoFrameKey, frame.encoded_frame_type());
  EXPECT_EQ(12345u, frame.timestamp());
  // Not scaled, whatever the tier.
  EXPECT_EQ(3840, frame.width());
  EXPECT_EQ(2160, frame.height());
  ASSERT_TRUE(frame.encoded_data());
  EXPECT_EQ(2000u, frame.encoded_data()->capacity());
  ASSERT_EQ(1000u, frame.encoded_data()->size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), frame.encoded_data()->data(), bytes.size()));
  // The tier countdown is for raw pictures only.
  EXPECT_EQ(nullptr, api_->CurrentTier());
}

TEST_F(SendChannelApiTest, DeltaEncodedInputIsMarkedDelta) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  const uint8_t bytes[4] = {0, 0, 0, 1};
  ASSERT_EQ(0, api_->IncomingEncodedFrame(bytes, 4, 9, 92, vesmo::kVideoFrameDelta, 640, 360));
  EXPECT_EQ(vesmo::kVideoFrameDelta, recorder_.last().encoded_frame_type());
  EXPECT_EQ(92, recorder_.last().encoded_video_type());
}

// --- refusals --------------------------------------------------------------------------

TEST_F(SendChannelApiTest, FrameBeforeAnyCodecIsRefused) {
  ASSERT_NE(nullptr, MakeChannel("camera video", 0, 0, /*set_codec=*/false));
  vesmo::test::LogCapture log;
  EXPECT_EQ(-1, SendI420(1280, 720));
  EXPECT_TRUE(log.Contains("Check failed: pVideoBitrateAndResolution"));
  EXPECT_TRUE(recorder_.count() == 0);

  // Once a codec chose the table, the very next frame chooses its tier.
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 0, 0)));
  ASSERT_EQ(0, SendI420(1280, 720));
  EXPECT_EQ(428, recorder_.last().width());
}

TEST_F(SendChannelApiTest, CodecOutsideTheTableTypesChoosesNoTable) {
  ASSERT_NE(nullptr, MakeChannel("camera video", 0, 0, /*set_codec=*/false));
  vesmo::VideoCodec codec = VideoSendFixture::MakeCodec(kPayloadType, 0, 0);
  codec.codecType = vesmo::kVideoCodecI420;
  EXPECT_EQ(-1, api_->SetSendCodecPayload(kPayloadType, codec));
  vesmo::test::LogCapture log;
  EXPECT_EQ(-1, SendI420(320, 180));
  EXPECT_TRUE(log.Contains("Check failed: pVideoBitrateAndResolution"));
}

TEST_F(SendChannelApiTest, MissingStreamIsRefused) {
  vesmo::test::LogCapture log;
  auto api = WebRTCVideoSendChannelAPI::Create(
      nullptr, 7, 0, fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, "camera video"), fixture_.rtp_rtcp(),
      fixture_.module_process_thread(), fixture_.congestion_controller(), fixture_.bitrate_allocator(),
      fixture_.remb(), fixture_.stats_proxy(), fixture_.encoder_state_feedback(), &clock_);
  EXPECT_EQ(nullptr, api);
  EXPECT_TRUE(log.Contains("WebRTCVideoSendChannelAPI ctor"));
  EXPECT_TRUE(log.Contains("Check failed: mStream"));
}

struct BadInputCase {
  const char* name;
  bool null_data;
  int width;
  int height;
};

class BadInputTest : public SendChannelApiTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, EveryInputKindRefusesIt) {
  const BadInputCase& c = GetParam();
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  std::vector<uint8_t> bytes(64, 0);
  const uint8_t* data = c.null_data ? nullptr : bytes.data();
  EXPECT_EQ(-1, api_->IncomingRawFrame(data, 0, 0, 0, c.width, 0.0, c.height, 0));
  EXPECT_EQ(-1, api_->IncomingArgbAlphaFrame(data, 0, 0, 0, c.width, c.height));
  EXPECT_EQ(-1, api_->IncomingBgraAlphaFrame(data, 0, 0, 0, c.width, c.height));
  EXPECT_TRUE(recorder_.count() == 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest,
                         ::testing::Values(BadInputCase{"NullData", true, 4, 4},
                                           BadInputCase{"ZeroWidth", false, 0, 4},
                                           BadInputCase{"NegativeHeight", false, 4, -2}),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

TEST_F(SendChannelApiTest, EmptyEncodedInputIsRefused) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  const uint8_t byte = 0;
  EXPECT_EQ(-1, api_->IncomingEncodedFrame(nullptr, 10, 0, 91, 3, 640, 360));
  EXPECT_EQ(-1, api_->IncomingEncodedFrame(&byte, 0, 0, 91, 3, 640, 360));
  EXPECT_TRUE(recorder_.count() == 0);
}

// --- control operations -------------------------------------------------------

TEST_F(SendChannelApiTest, CodecTakesTheStreamBandwidth) {
  ASSERT_NE(nullptr, MakeChannel("camera video", 0, 0, /*set_codec=*/false));
  fixture_.ConfigStreamBandWidthBps(300000, 600000, 2000000);
  vesmo::test::LogCapture log;
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 1280, 720)));
  EXPECT_TRUE(log.Contains(", width1280, height720"));
  const vesmo::VideoCodec codec = api_->send_channel()->CurrentCodec();
  EXPECT_EQ(300u, codec.minBitrate);
  EXPECT_EQ(2000u, codec.maxBitrate);
  EXPECT_EQ(1280, codec.width);
}

TEST_F(SendChannelApiTest, QosPreferenceReadsBackAndSetsClearMode) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  api_->SetNetworkQosParam(1);
  vesmo::test::LogCapture log;
  int32_t preference = -1;
  api_->GetNetworkQosParam(&preference);
  EXPECT_EQ(1, preference);
  EXPECT_TRUE(log.Contains("SetClearMode: "));
}

TEST_F(SendChannelApiTest, HeaderExtensionIsRegisteredAndRemoved) {
  ASSERT_NE(nullptr, MakeChannel("camera video"));
  EXPECT_EQ(0, api_->SetSendRtpHeaderExtension(true, vesmo::kRtpExtensionVideoRotation, 4));
  EXPECT_EQ(0, api_->SetSendRtpHeaderExtension(false, vesmo::kRtpExtensionVideoRotation, 4));
  EXPECT_EQ(0, api_->SetVideoRID('h'));
}

TEST_F(SendChannelApiTest, ChannelKindFollowsTheChannelName) {
  EXPECT_EQ(WebRTCVideoSendChannelAPI::kKindCamera, MakeChannel("camera video")->ChannelKind());
  EXPECT_EQ(WebRTCVideoSendChannelAPI::kKindCameraSmall, MakeChannel("camera video(small)")->ChannelKind());
  EXPECT_EQ(WebRTCVideoSendChannelAPI::kKindScreen, MakeChannel("screen video")->ChannelKind());
  EXPECT_GT(api_->GetChannelId(), 2);
}

}  // namespace
}  // namespace ime
