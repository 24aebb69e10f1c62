/*
 * A simulated clock makes the rate measurements exact, and a fake protection callback supplies the
 * sent rates that the target calculation divides up. The tests cover the video target, suspension,
 * the input frame rate and the sent rates. Most share one fixture with a 500 kbit/s codec at 30
 * frames/s and no cap; the protection cases each build their own object on the fixture's clock.
 */
#include "vesmo/branch/modules/video_coding/media_optimization.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace media_optimization {
namespace {

// Reports fixed sent rates and records the FEC parameters it was given.
class FakeProtection : public VCMProtectionCallback {
 public:
  FakeProtection(uint32_t video_bps, uint32_t nack_bps, uint32_t fec_bps)
      : video_bps_(video_bps), nack_bps_(nack_bps), fec_bps_(fec_bps) {}

  int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override {
    ++calls;
    delta_fec_rate = delta_params->fec_rate;
    key_fec_rate = key_params->fec_rate;
    *sent_video_rate_bps = video_bps_;
    *sent_nack_rate_bps = nack_bps_;
    *sent_fec_rate_bps = fec_bps_;
    return 0;
  }

  int calls = 0;
  // Starts at -1 so that a recorded FEC rate of 0 can be told from never having been asked.
  int delta_fec_rate = -1;
  int key_fec_rate = -1;

 private:
  const uint32_t video_bps_, nack_bps_, fec_bps_;
};

class MediaOptimizationTest : public ::testing::Test {
 protected:
  // clock_ is declared before media_opt_ and so is built first and destroyed last, as media_opt_
  // keeps a pointer to it.
  MediaOptimizationTest() : clock_(1000000), media_opt_(&clock_) {
    media_opt_.SetEncodingData(kVideoCodecH264, 0, 500000, 640, 360, 30, 1, 1200);
  }

  // One frame every 1/30 s, each of `bytes` encoded bytes; the clock stays
  // at the last one.
  void SendFrames(int count, size_t bytes) {
    for (int i = 0; i < count; ++i) {
      EncodedImage image;
      image.length = bytes;
      // 3000 ticks are 1/30 s at 90 kHz. The new timestamp makes each image a frame of its own
      // rather than part of the previous one.
      image.timestamp = timestamp_ += 3000;
      image.frameType = kVideoFrameDelta;
      // Advanced before the update, so that no time has passed since the last frame when the rates
      // are read.
      clock_.AdvanceTimeMicroseconds(33333);
      media_opt_.UpdateWithEncodedData(image);
    }
  }

  SimulatedClock clock_;
  MediaOptimization media_opt_;
  uint32_t timestamp_ = 0;
};

TEST_F(MediaOptimizationTest, ProtectionTakesItsMeasuredShareButNeverMoreThanHalf) {
  struct Case {
    const char* name;
    VCMProtectionMethodEnum method;
    uint32_t video_bps, nack_bps;
    uint32_t expected_target;
    int expected_calls;
  };
  // Shares are relative to everything sent: 200000 of 1000000 is a fifth and leaves 800000. In the
  // capped row 900000 of 1000000 would take 0.9, but only 0.5 is allowed, leaving 500000.
  const std::vector<Case> cases = {
      {"no protection: whole target, nobody asked", kNone, 800000, 200000, 1000000, 0},
      {"NACK: the retransmitted fifth is taken off", kNack, 800000, 200000, 800000, 1},
      {"NACK without measurements yet: whole target", kNack, 0, 0, 1000000, 1},
      {"NACK costing more than half: capped at half", kNack, 100000, 900000, 500000, 1},
      {"FEC has no tables: only the measured rates count", kFec, 900000, 100000, 900000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object has no codec maximum, so nothing but protection can lower the target.
    MediaOptimization media_opt(&clock_);
    media_opt.SetProtectionMethod(c.method);
    FakeProtection protection(c.video_bps, c.nack_bps, 0);
    EXPECT_EQ(c.expected_target, media_opt.SetTargetRates(1000000, 0, 60, &protection, nullptr));
    EXPECT_EQ(c.expected_calls, protection.calls);
    if (c.expected_calls > 0) {
      // The callback is asked, yet no FEC is requested for delta or key frames.
      EXPECT_EQ(0, protection.delta_fec_rate);
      EXPECT_EQ(0, protection.key_fec_rate);
    }
  }
}

TEST_F(MediaOptimizationTest, VideoTargetIsCappedAtTheCodecMaximum) {
  media_opt_.SetEncodingData(kVideoCodecH264, 600000, 500000, 640, 360, 30, 1, 1200);
  // With no protection method set, a null callback is fine and the cap alone decides.
  EXPECT_EQ(600000u, media_opt_.SetTargetRates(1000000, 0, 0, nullptr, nullptr));
  EXPECT_EQ(400000u, media_opt_.SetTargetRates(400000, 0, 0, nullptr, nullptr));
}

TEST_F(MediaOptimizationTest, SuspensionHasAThresholdAndAWindowOfHysteresis) {
  media_opt_.SuspendBelowMinBitrate(50000, 10000);
  struct Step {
    const char* name;
    uint32_t target;
    bool suspended;
  };
  // The steps depend on their order, each starting from the state the last one left. That is why
  // 50000 appears twice with different results.
  const std::vector<Step> steps = {
      {"at the threshold: still sending", 50000, false},
      {"just below: suspended", 49999, true},
      {"back at the threshold: still suspended", 50000, true},
      {"at threshold + window: still suspended", 60000, true},
      {"above threshold + window: sending again", 60001, false},
      {"inside the window from above: sending", 55000, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    media_opt_.SetTargetRates(s.target, 0, 0, nullptr, nullptr);
    EXPECT_EQ(s.suspended, media_opt_.IsVideoSuspended());
  }
}

TEST_F(MediaOptimizationTest, SuspendedVideoDropsEveryFrame) {
  media_opt_.SuspendBelowMinBitrate(50000, 10000);
  // 10000 lies below the threshold of 50000, so this call suspends the video before the first
  // frame comes in.
  media_opt_.SetTargetRates(10000, 0, 0, nullptr, nullptr);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(media_opt_.DropFrame());
    clock_.AdvanceTimeMilliseconds(33);
  }
}

TEST_F(MediaOptimizationTest, InputFrameRateCountsTheLastTwoSecondsOfFrames) {
  EXPECT_EQ(0u, media_opt_.InputFrameRate());
  for (int i = 0; i < 90; ++i) {
    media_opt_.DropFrame();
    // The clock ends one 66.667 ms step after the last frame. The rate is measured between frames
    // and not up to now, so that step does not lower it: 28 gaps over about 1867 ms still give 15.
    clock_.AdvanceTimeMicroseconds(i < 60 ? 33333 : 66667);
  }
  // The last 30 frames came at 15 frames/s and fill the two seconds.
  EXPECT_EQ(15u, media_opt_.InputFrameRate());
}

TEST_F(MediaOptimizationTest, SentRatesAreMeasuredOverTheLastSecond) {
  EXPECT_EQ(0u, media_opt_.SentBitRate());
  SendFrames(60, 1000);
  // Of the 60 frames sent only the last 30 are within the second: 30 x 1000 bytes x 8 = 240000
  // bit/s.
  EXPECT_EQ(30u, media_opt_.SentFrameRate());
  EXPECT_EQ(240000u, media_opt_.SentBitRate());
  SendFrames(30, 500);
  // The larger frames have all left the window, leaving 30 x 500 x 8.
  EXPECT_EQ(120000u, media_opt_.SentBitRate());
  // Exactly one second is enough to expire even the newest frame.
  clock_.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(0u, media_opt_.SentBitRate());
  EXPECT_EQ(0u, media_opt_.SentFrameRate());
}

TEST_F(MediaOptimizationTest, ImagesOfOneInputFrameCountAsOneFrame) {
  for (int i = 0; i < 3; ++i) {
    EncodedImage image;
    image.length = 1000;
    image.timestamp = 9000;
    media_opt_.UpdateWithEncodedData(image);
  }
  EXPECT_EQ(1u, media_opt_.SentFrameRate());
  // The bytes of all three images still count: 3 x 1000 x 8.
  EXPECT_EQ(24000u, media_opt_.SentBitRate());
}

}  // namespace
}  // namespace media_optimization
}  // namespace vesmo
