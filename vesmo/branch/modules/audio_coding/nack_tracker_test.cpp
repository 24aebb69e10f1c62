#include "vesmo/branch/modules/audio_coding/nack_tracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vesmo {
namespace {

constexpr int kRate = 48000;
constexpr uint32_t kPacket = 960;  // 20 ms
constexpr size_t kListSize = 15;

std::vector<uint16_t> Range(uint16_t first, uint16_t last) {
  std::vector<uint16_t> out;
  for (uint16_t s = first; s != static_cast<uint16_t>(last + 1); ++s) out.push_back(s);
  return out;
}

// Packets first..first+9 arrive, then a hole of `hole` packets, then the
// packet after it; playout stands at the packet `playing` positions after
// first. Timestamps are 960 apart from `first`'s.
struct Scenario {
  uint16_t first = 100;
  int hole = 1;
  int playing = 3;
};

NackTracker Track(const Scenario& s) {
  NackTracker tracker(kListSize);
  tracker.UpdateSampleRate(kRate);
  const uint32_t base = 1234567;
  for (int i = 0; i < 10; ++i) {
    tracker.UpdateLastReceivedPacket(static_cast<uint16_t>(s.first + i), base + static_cast<uint32_t>(i) * kPacket);
  }
  const int after = 10 + s.hole;
  tracker.UpdateLastReceivedPacket(static_cast<uint16_t>(s.first + after),
                                   base + static_cast<uint32_t>(after) * kPacket);
  tracker.UpdatePlayoutTimestamp(base + static_cast<uint32_t>(s.playing) * kPacket);
  return tracker;
}

TEST(NackTrackerTest, AsksForHolesThatCanStillArriveInTime) {
  // A missing packet k positions after the first plays (k - playing) x 20 ms
  // from now; it is asked when that exceeds the round trip.
  struct Case {
    const char* name;
    Scenario scenario;
    int64_t rtt_ms;
    std::vector<uint16_t> expected;
  } cases[] = {
      {"hole of 1 at RTT 20: in time (140 ms to play)", {100, 1, 3}, 20, {110}},
      {"hole of 1 at RTT 300: too late for a retransmission", {100, 1, 3}, 300, {}},
      {"hole of 1 at RTT 300, playout further back: in time", {100, 1, -6}, 300, {110}},
      {"hole of 3 at RTT 20: all three", {100, 3, 3}, 20, Range(110, 112)},
      {"hole of 3 at RTT 300: only those playing after 300 ms", {100, 3, -5}, 300, Range(111, 112)},
      {"hole of 3 at RTT 20 while the first of it plays: the rest", {100, 3, 10}, 20, Range(112, 112)},
      {"hole of 20 at RTT 20: the newest 15, never more", {100, 20, 3}, 20, Range(115, 129)},
      {"hole of 20 at RTT 300: those of the newest 15 that can make it", {100, 20, 3}, 300, Range(119, 129)},
      {"hole of 20 at RTT 300 across the sequence wrap", {65530, 20, 3}, 300, Range(13, 23)},
  };
  for (const Case& c : cases) {
    const NackTracker tracker = Track(c.scenario);
    EXPECT_EQ(tracker.GetNackList(c.rtt_ms), c.expected) << c.name;
    EXPECT_LE(tracker.GetNackList(0).size(), kListSize) << c.name;
  }
}

TEST(NackTrackerTest, ForgetsWhatArrivedAndWhatHasPlayed) {
  NackTracker tracker(kListSize);
  tracker.UpdateSampleRate(kRate);
  for (uint16_t s : {1, 2, 5, 6}) tracker.UpdateLastReceivedPacket(s, s * kPacket);
  tracker.UpdatePlayoutTimestamp(0);
  EXPECT_EQ(tracker.GetNackList(0), (std::vector<uint16_t>{3, 4}));
  // The retransmission of 3 (or a reordered 3) arrives.
  tracker.UpdateLastReceivedPacket(3, 3 * kPacket);
  EXPECT_EQ(tracker.GetNackList(0), (std::vector<uint16_t>{4}));
  // Playout passes 4: asking would be pointless.
  tracker.UpdatePlayoutTimestamp(4 * kPacket + 1);
  EXPECT_TRUE(tracker.GetNackList(0).empty());
}

TEST(NackTrackerTest, BeforePlayoutEveryHoleIsAskedAndAJumpStartsAfresh) {
  NackTracker tracker(kListSize);
  tracker.UpdateSampleRate(kRate);
  tracker.UpdateLastReceivedPacket(10, 0);
  tracker.UpdateLastReceivedPacket(13, 3 * kPacket);
  EXPECT_EQ(tracker.GetNackList(1000), (std::vector<uint16_t>{11, 12}));
  // A sequence number far ahead is a new stream, not 2000 lost packets.
  tracker.UpdateLastReceivedPacket(3013, 3003 * kPacket);
  EXPECT_TRUE(tracker.GetNackList(0).empty());
  // A smaller list size drops the oldest.
  tracker.UpdateLastReceivedPacket(3020, 3010 * kPacket);
  tracker.SetMaxNackListSize(3);
  EXPECT_EQ(tracker.GetNackList(0), (std::vector<uint16_t>{3017, 3018, 3019}));
}

}  // namespace
}  // namespace vesmo
