#include "vesmo/branch/modules/video_coding/frame_dropper.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

constexpr uint32_t kFps = 30;
constexpr float kTargetKbps = 300.0f;
// One frame's share of the target, in bytes (10 kbit).
constexpr size_t kBudgetBytes = static_cast<size_t>(kTargetKbps * 1000 / 8 / kFps);

class FrameDropperTest : public ::testing::Test {
 protected:
  FrameDropperTest() { dropper_.SetRates(kTargetKbps, kFps); }

  // One incoming frame: leak, decide, and fill with size_bytes when kept.
  bool Frame(size_t size_bytes, bool delta = true) {
    dropper_.Leak(kFps);
    if (dropper_.DropFrame()) return false;
    dropper_.Fill(size_bytes, delta);
    return true;
  }

  FrameDropper dropper_;
};

TEST_F(FrameDropperTest, KeepsEveryFrameWithinTheTarget) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Frame(kBudgetBytes)) << "frame " << i;
  EXPECT_FLOAT_EQ(kFps, dropper_.ActualFrameRate(kFps));
}

TEST_F(FrameDropperTest, DropsOnlyWhileHoldingMoreThanHalfASecondOfTheTarget) {
  int kept = 0;
  for (int i = 0; i < 300; ++i) {
    const float before = dropper_.accumulator_kbits() - kTargetKbps / kFps;
    const bool was_kept = Frame(2 * kBudgetBytes);
    EXPECT_EQ(before > kTargetKbps * 0.5f, !was_kept) << "frame " << i;
    kept += was_kept;
  }
  EXPECT_FLOAT_EQ(kTargetKbps * 0.5f, dropper_.accumulator_max_kbits());
  // Twice the budget per frame: about every second frame goes.
  EXPECT_NEAR(150, kept, 10);
}

TEST_F(FrameDropperTest, KeyFrameIsPouredInOverTheNextHalfSecondOfFrames) {
  dropper_.Fill(20 * kBudgetBytes, /*delta=*/false);
  EXPECT_FLOAT_EQ(0.0f, dropper_.accumulator_kbits());
  // 15 frames at 30 frames/s each add 1/15 of the key frame and leak one
  // budget; nothing else is encoded meanwhile.
  for (int i = 0; i < 15; ++i) dropper_.Leak(kFps);
  EXPECT_NEAR(20 * 10.0f - 15 * 10.0f, dropper_.accumulator_kbits(), 0.01f);
  dropper_.Leak(kFps);
  EXPECT_NEAR(40.0f, dropper_.accumulator_kbits(), 0.01f);
}

TEST_F(FrameDropperTest, NeverHoldsMoreThanThreeSecondsOfTheTarget) {
  dropper_.Fill(1000 * kBudgetBytes, /*delta=*/true);
  EXPECT_FLOAT_EQ(3 * kTargetKbps, dropper_.accumulator_kbits());
}

TEST_F(FrameDropperTest, LowerTargetKeepsTheBucketsRelativeLevel) {
  dropper_.Fill(30 * kBudgetBytes, /*delta=*/true);  // 300 kbit, twice the 150 kbit level
  dropper_.SetRates(kTargetKbps / 2, kFps);
  EXPECT_FLOAT_EQ(150.0f, dropper_.accumulator_kbits());
  EXPECT_FLOAT_EQ(75.0f, dropper_.accumulator_max_kbits());
}

TEST_F(FrameDropperTest, DisabledDropperNeitherFillsNorDrops) {
  dropper_.Enable(false);
  dropper_.Fill(1000 * kBudgetBytes, /*delta=*/true);
  EXPECT_FLOAT_EQ(0.0f, dropper_.accumulator_kbits());
  EXPECT_FALSE(dropper_.DropFrame());
}

}  // namespace
}  // namespace vesmo
