// Once warm, pulling audio from the buffer allocates nothing, in steady
// playout and through losses; a counting global operator new in this test
// binary counts what GetAudio allocates on the calling thread.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite_test_support.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/counting_new.h"

namespace vesmo {
namespace {

// Two stretch periods: a stretching row has already been raised to kHighDelayMs at pull 400, and
// the drop back at pull 800 falls on the first counted pull.
constexpr int kWarmUpPulls = 800;
// Rows that stretch move the minimum delay between these every so often.
constexpr int kStretchPeriodPulls = 400;
constexpr int kLowDelayMs = 60;
constexpr int kHighDelayMs = 300;
// Pulls 800 to 1799, which take in the changes down at 800, up at 1200 and down at 1600, so both
// cutting and stretching are counted.
constexpr int kCountedPulls = 1000;

struct PullCase {
  const char* name;
  int kind;
  int rate;
  int lose_every;  // 0: no loss
  // A burst comes every 2 x burst pulls, so the mean stays at one 20 ms packet per 20 ms: four
  // packets every 80 ms.
  int burst;       // packets arriving together
  bool stretch;    // the target delay moves up and down: the buffer stretches and cuts
};

class NetEqLiteAllocationTest : public ::testing::TestWithParam<PullCase> {};

TEST_P(NetEqLiteAllocationTest, WarmPullsAllocateNothing) {
  const PullCase& c = GetParam();
  SimulatedClock clock(int64_t{1'000'000});
  NetEqLite::Config config;
  config.clock = &clock;
  // No log is given, since recording payloads would itself allocate while GetAudio is being
  // counted; true asks for the tone, which can be stretched.
  config.decoder_factory = test::StubDecoderFactory(nullptr, true);
  NetEqLite neteq(config);
  constexpr uint8_t kPt = 100;
  ASSERT_EQ(neteq.RegisterPayloadType(c.kind, "codec", kPt, c.rate), NetEqLite::kOK);
  ASSERT_TRUE(neteq.SetMinimumDelay(kLowDelayMs));

  AudioFrame frame;
  int64_t allocations = 0;
  uint16_t sequence_number = 0;
  NetEqNetworkStatistics stats;
  for (int pull = 0; pull < kWarmUpPulls + kCountedPulls; ++pull) {
    if (c.stretch && pull > 0 && pull % kStretchPeriodPulls == 0) {
      ASSERT_TRUE(neteq.SetMinimumDelay(pull / kStretchPeriodPulls % 2 == 1 ? kHighDelayMs : kLowDelayMs));
    }
    // The query restarts the rates, so the checks at the end speak for the counted pulls alone.
    if (pull == kWarmUpPulls) neteq.NetworkStatistics(&stats);
    // A lost packet still goes through ++sequence_number on `continue`, which leaves the gap in
    // both numbers; with lose_every 10, packets 9, 19, 29 and so on are missing.
    for (int k = 0; pull % (2 * c.burst) == 0 && k < c.burst; ++k, ++sequence_number) {
      const bool lost = c.lose_every > 0 && sequence_number % c.lose_every == c.lose_every - 1;
      if (lost) continue;
      RTPHeader header;
      header.payloadType = kPt;
      header.sequenceNumber = sequence_number;
      header.timestamp = static_cast<uint32_t>(sequence_number) * static_cast<uint32_t>(c.rate / 50);
      const uint8_t payload[] = {static_cast<uint8_t>(sequence_number % 50 + 1), 20, 0};
      ASSERT_EQ(neteq.InsertPacket(header, payload, clock.TimeInMilliseconds()), NetEqLite::kOK);
    }
    if (pull < kWarmUpPulls) {
      ASSERT_EQ(neteq.GetAudio(&frame), NetEqLite::kOK);
    } else {
      // Counting starts after the insertions, which may allocate.
      test::AllocationCount count;
      ASSERT_EQ(neteq.GetAudio(&frame), NetEqLite::kOK);
      allocations += count.value();
    }
    clock.AdvanceTimeMilliseconds(10);
  }
  // The codec's rate, 480 or 80 samples, and not the 160 of the initial 16000 Hz, shows that the
  // stream was really played.
  EXPECT_EQ(frame.samples_per_channel_, static_cast<size_t>(c.rate / 100));
  neteq.NetworkStatistics(&stats);
  // A zero count would prove nothing about losses or stretching if the row never reached them.
  if (c.lose_every > 0) { EXPECT_GT(stats.expand_rate, 0) << "the losses were concealed"; }
  if (c.stretch) {
    EXPECT_GT(stats.accelerate_rate, 0) << "the buffer was cut";
    EXPECT_GT(stats.preemptive_rate, 0) << "the buffer was stretched";
  }
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, NetEqLiteAllocationTest,
    ::testing::Values(PullCase{"SteadyOpusStereo", NetEqLite::kOpus2ch, 48000, 0, 1, false},
                      PullCase{"OpusConcealsEveryTenthPacket", NetEqLite::kOpus2ch, 48000, 10, 1, false},
                      PullCase{"PcmuPitchRepeatEveryTenthPacket", NetEqLite::kPcmU, 8000, 10, 1, false},
                      PullCase{"OpusInBurstsOfFour", NetEqLite::kOpus2ch, 48000, 0, 4, false},
                      PullCase{"PcmuStretchedAndCut", NetEqLite::kPcmU, 8000, 0, 1, true},
                      PullCase{"OpusStretchedAndCutWithLoss", NetEqLite::kOpus2ch, 48000, 7, 1, true}),
    [](const ::testing::TestParamInfo<PullCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesmo
