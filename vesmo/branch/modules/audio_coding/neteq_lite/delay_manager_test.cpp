/*
 * Drives DelayManager with synthetic arrivals and checks the target it settles on. Feed plays a
 * steady 20 ms stream with a chosen delay per packet, so the expected targets follow from the
 * delays. The constant start time and base delay cancel out, since jitter counts only from the
 * earliest arrival. Runs of 4 seconds or more outlast the settling time, after which the initial
 * 80 ms no longer holds the target up.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/delay_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>

namespace vesmo {
namespace neteq_lite {
namespace {

constexpr int kRate = 48000;
constexpr size_t kPacket = 960;  // 20 ms
constexpr int kPacketMs = 20;

// Feeds `seconds` of 20 ms packets whose network delay (ms) for packet i
// is delay(i); packets still arrive in send order.
void Feed(DelayManager& manager, int seconds, const std::function<int(int)>& delay) {
  const int packets = seconds * 50;
  for (int i = 0; i < packets; ++i) {
    manager.Update(static_cast<uint32_t>(i * kPacket), kRate, kPacket, int64_t{1000} + i * kPacketMs + delay(i));
  }
}

TEST(DelayManagerTest, TargetFollowsTheJitter) {
  // A fixed seed, so that the draws repeat from run to run.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-40, 40);
  struct Case {
    const char* name;
    int seconds;
    std::function<int(int)> delay;
    int min_target;
    int max_target;
  } cases[] = {
      {"no jitter: one packet", 6, [](int) { return 50; }, kPacketMs, kPacketMs},
      {"uniform +-40 ms: its 95th percentile plus a packet", 6, [&](int) { return 50 + jitter(random); }, 85, 101},
      {"a lasting delay step of 60 ms is forgotten", 16, [](int i) { return i < 150 ? 50 : 110; }, kPacketMs,
       kPacketMs},
  };
  // Uniform jitter spans up to 80 ms above the earliest arrival; its 95th percentile is near 76,
  // which with a packet gives about 96. The delay step runs for 16 s because its first two late
  // packets count as peaks and stay in the peak history for 10 s.
  for (const Case& c : cases) {
    DelayManager manager(2000, 50);
    Feed(manager, c.seconds, c.delay);
    EXPECT_GE(manager.TargetDelayMs(), c.min_target) << c.name;
    EXPECT_LE(manager.TargetDelayMs(), c.max_target) << c.name;
    EXPECT_FALSE(manager.peaks_found()) << c.name;
  }
}

TEST(DelayManagerTest, StaysAtTheInitialTargetWhileSettling) {
  DelayManager manager(2000, 50);
  EXPECT_EQ(manager.TargetDelayMs(), DelayManager::kInitialTargetMs);
  // One second is short of kSettleMs, so 80 still holds although the jitter alone would give 20.
  Feed(manager, 1, [](int) { return 50; });
  EXPECT_EQ(manager.TargetDelayMs(), DelayManager::kInitialTargetMs);
}

TEST(DelayManagerTest, RecurringPeaksRaiseTheTargetToTheirHeight) {
  DelayManager manager(2000, 50);
  // Once a second one packet is 200 ms late: too rare for the percentile.
  Feed(manager, 8, [](int i) { return i % 50 == 25 ? 250 : 50; });
  // One packet in 50 is 2 percent, within the 5 percent the percentile leaves out. The peaks of
  // 200 ms alone raise the target, to 200 + 20 = 220.
  EXPECT_TRUE(manager.peaks_found());
  EXPECT_GE(manager.TargetDelayMs(), 200 + kPacketMs);
  EXPECT_LE(manager.TargetDelayMs(), 200 + 2 * kPacketMs);
}

TEST(DelayManagerTest, TimestampsJumpingAheadLeaveTheTargetWhereItWas) {
  DelayManager manager(2000, 50);
  Feed(manager, 4, [](int) { return 50; });
  ASSERT_EQ(manager.TargetDelayMs(), kPacketMs);
  // The sender's timestamps jump 500 ms ahead; the network stays as it was.
  const int64_t at = 1000 + 200 * kPacketMs + 50;
  // 500 * 48 samples are 500 ms, so the offset falls by 500 ms, past the 100 ms that count as a
  // jump.
  EXPECT_TRUE(manager.Update(200 * kPacket + 500 * 48, kRate, kPacket, at));
  for (int i = 1; i < 100; ++i) {
    EXPECT_FALSE(manager.Update(static_cast<uint32_t>((200 + i) * kPacket + 500 * 48), kRate, kPacket,
                                at + i * kPacketMs));
    // The history restarted at the jump and has not settled at first, so this holds only because
    // the floor is the old 20 and not 80.
    EXPECT_EQ(manager.TargetDelayMs(), kPacketMs) << i;
  }
}

TEST(DelayManagerTest, SettlesAfterTheSameTimeWhateverThePacketRate) {
  struct Case {
    const char* name;
    int packets_per_second;
  } cases[] = {
      {"50 packets a second", 50},
      {"5000 packets a second, more than the history keeps", 5000},
  };
  for (const Case& c : cases) {
    DelayManager manager(2000, 50);
    const int step_us = 1000000 / c.packets_per_second;
    const size_t samples = static_cast<size_t>(kRate / c.packets_per_second);
    bool settled_early = false;
    for (int64_t us = 0; us <= 2500000; us += step_us) {
      manager.Update(static_cast<uint32_t>(us / step_us * static_cast<int64_t>(samples)), kRate, samples,
                     1000 + us / 1000 + 50);
      // At 5000 packets a second the 500 arrivals kept span about 100 ms, so settling has to be
      // timed from the start of the run, not from the oldest arrival kept.
      if (us < 1900000) settled_early |= manager.settled();
    }
    EXPECT_FALSE(settled_early) << c.name;
    EXPECT_TRUE(manager.settled()) << c.name;
  }
}

TEST(DelayManagerTest, MinimumAndMaximumDelayBounds) {
  struct Case {
    const char* name;
    int maximum;  // set first, 0 for none
    int minimum;
    bool accepted;
  } cases[] = {
      {"minimum -1 is refused", 0, -1, false},
      {"minimum 0 is accepted", 0, 0, true},
      {"minimum 10000 is accepted", 0, 10000, true},
      {"minimum 10001 is refused", 0, 10001, false},
      {"minimum above the maximum is refused", 300, 301, false},
      {"minimum at the maximum is accepted", 300, 300, true},
  };
  for (const Case& c : cases) {
    DelayManager manager(2000, 50);
    ASSERT_TRUE(manager.SetMaximumDelay(c.maximum)) << c.name;
    EXPECT_EQ(manager.SetMinimumDelay(c.minimum), c.accepted) << c.name;
  }
  DelayManager manager(2000, 50);
  EXPECT_FALSE(manager.SetMaximumDelay(-1));
  EXPECT_FALSE(manager.SetMaximumDelay(10001));
  ASSERT_TRUE(manager.SetMinimumDelay(200));
  // The bounds are checked in both orders of setting: a maximum below the minimum is refused as
  // well.
  EXPECT_FALSE(manager.SetMaximumDelay(199));
  EXPECT_TRUE(manager.SetMaximumDelay(0));  // none
}

TEST(DelayManagerTest, TargetIsClampedAndLeastRequiredIgnoresTheMinimum) {
  struct Case {
    const char* name;
    int minimum;
    int maximum;
    int target;
    int least_required;
  } cases[] = {
      {"a minimum above the jitter sets the target", 300, 0, 300, kPacketMs},
      {"the buffer's three quarters cap a large minimum", 10000, 0, 750, kPacketMs},
      {"no minimum: the jitter's one packet", 0, 0, kPacketMs, kPacketMs},
  };
  for (const Case& c : cases) {
    DelayManager manager(2000, 50);
    Feed(manager, 4, [](int) { return 50; });
    ASSERT_TRUE(manager.SetMinimumDelay(c.minimum)) << c.name;
    if (c.maximum > 0) { ASSERT_TRUE(manager.SetMaximumDelay(c.maximum)) << c.name; }
    EXPECT_EQ(manager.TargetDelayMs(), c.target) << c.name;
    EXPECT_EQ(manager.LeastRequiredDelayMs(), c.least_required) << c.name;
  }
  // With a buffer that can hold more, 2000 ms is the cap.
  DelayManager large(2000, 500);
  // 500 packets of 20 ms allow 7500 ms, so the 2000 ms limit is the smaller one.
  Feed(large, 4, [](int) { return 50; });
  ASSERT_TRUE(large.SetMinimumDelay(10000));
  EXPECT_EQ(large.TargetDelayMs(), 2000);
  DelayManager capped(2000, 500);
  ASSERT_TRUE(capped.SetMaximumDelay(400));
  ASSERT_TRUE(capped.SetMinimumDelay(400));
  // Every other packet is 850 ms late, which would ask for 870; the maximum of 400 cuts it.
  Feed(capped, 4, [](int i) { return i % 2 == 0 ? 50 : 900; });
  EXPECT_EQ(capped.TargetDelayMs(), 400);
}

TEST(DelayManagerTest, CurrentDelayIsMeasuredFromTheEarliestArrival) {
  DelayManager manager(2000, 50);
  EXPECT_FALSE(manager.CurrentDelayMs(0, 1000).has_value());
  // Coming 20 ms early stays under the 100 ms of a forward jump, so the history is kept.
  Feed(manager, 1, [](int i) { return i == 10 ? 30 : 50; });
  // Packet 10 came 20 ms sooner than the rest: it sets the earliest arrival.
  // Timestamp 0 playing at 1000 + 100 ms is then 100 - 30 ms behind it.
  ASSERT_TRUE(manager.CurrentDelayMs(0, 1100).has_value());
  EXPECT_EQ(*manager.CurrentDelayMs(0, 1100), 70);
}

}  // namespace
}  // namespace neteq_lite
}  // namespace vesmo
