#include "vesmo/engine/common/engine_channel_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesmo/testing/fresh_process.h"

namespace ime {
namespace {

struct Intervals {
  int32_t report;
  int32_t sample;
};

Intervals Current() {
  return {EngineChannelCounter::StatisticsReportIntervalMs(), EngineChannelCounter::StatisticsSampleIntervalMs()};
}

// Creates channels and deletes whatever it still holds, so every test starts
// and ends with no live channel.
class ChannelCounterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EngineChannelCounter::LiveChannels(), 0); }
  void TearDown() override {
    while (live_ > 0) Delete();
  }
  void CreateUpTo(int32_t count) {
    while (live_ < count) {
      EngineChannelCounter::Update(true);
      ++live_;
    }
  }
  void Delete() {
    EngineChannelCounter::Update(false);
    --live_;
  }
  int32_t live_ = 0;
};

TEST_F(ChannelCounterTest, DefaultCadenceBeforeAnyChannel) {
  EXPECT_EQ(Current().report, 15000);
  EXPECT_EQ(Current().sample, 5000);
}

struct BandCase {
  const char* name;
  int32_t created;
  int32_t deleted;
  int32_t report;
  int32_t sample;
};

class ChannelCounterBandTest : public ChannelCounterTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(ChannelCounterBandTest, LiveCountSetsTheIntervals) {
  const BandCase& c = GetParam();
  CreateUpTo(c.created);
  for (int32_t i = 0; i < c.deleted; ++i) Delete();
  EXPECT_EQ(EngineChannelCounter::LiveChannels(), c.created - c.deleted);
  EXPECT_EQ(Current().report, c.report);
  EXPECT_EQ(Current().sample, c.sample);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, ChannelCounterBandTest,
    ::testing::Values(BandCase{"TwentyKeepTheDefault", 20, 0, 15000, 5000},
                      BandCase{"TwentyFirstSwitchesToMedium", 21, 0, 30000, 6000},
                      BandCase{"DeletingTheTwentyFirstSwitchesBack", 21, 1, 15000, 5000},
                      BandCase{"FortyStayMedium", 40, 0, 30000, 6000},
                      BandCase{"FortyOneSwitchToLarge", 41, 0, 50000, 10000},
                      BandCase{"OneDeletionFromFortyOneIsMediumAgain", 41, 1, 30000, 6000},
                      BandCase{"AllDeletedIsTheDefault", 41, 41, 15000, 5000}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelCounterTest, UpdateReturnsThePreviousReportInterval) {
  CreateUpTo(20);
  EXPECT_EQ(EngineChannelCounter::Update(true), 15000);
  ++live_;
  EXPECT_EQ(EngineChannelCounter::Update(false), 30000);
  --live_;
}

TEST_F(ChannelCounterTest, NegativeCountKeepsTheDefault) {
  EngineChannelCounter::Update(false);
  EXPECT_EQ(EngineChannelCounter::LiveChannels(), -1);
  EXPECT_EQ(Current().report, 15000);
  EXPECT_EQ(Current().sample, 5000);
  EngineChannelCounter::Update(true);
}

TEST(ChannelIdSequenceTest, IdsAreConsecutiveAndNeverRepeat) {
  const int32_t first = EngineChannelCounter::NextChannelId();
  EXPECT_GE(first, 2);
  EXPECT_EQ(EngineChannelCounter::NextChannelId(), first + 1);
}

// Run only by the test below, in a process of its own: the first two
// channels of a process (a send channel, then a receive channel) take ids 2
// and 3.
TEST(ChannelIdFreshProcess, DISABLED_FirstChannelsGetTwoAndThree) {
  EXPECT_EQ(EngineChannelCounter::NextChannelId(), 2);
  EXPECT_EQ(EngineChannelCounter::NextChannelId(), 3);
}

TEST(ChannelIdSequenceTest, FreshProcessStartsAtTwo) {
  EXPECT_TRUE(vesmo::test::PassesInFreshProcess("ChannelIdFreshProcess.DISABLED_FirstChannelsGetTwoAndThree"));
}

}  // namespace
}  // namespace ime
