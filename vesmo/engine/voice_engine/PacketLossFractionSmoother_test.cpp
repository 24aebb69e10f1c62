/*
 * Drives the smoother with a simulated clock through a table of cases, each a list of waits and
 * samples with the average expected at the end. No real time passes, so the weights are exact.
 */
#include "vesmo/engine/voice_engine/PacketLossFractionSmoother.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"

namespace ime {
namespace {

struct SmootherCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // (milliseconds since the previous sample or since creation, sample)
  std::vector<std::pair<int64_t, float>> samples;
  uint8_t expected;
};

// Lets a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const SmootherCase& c, std::ostream* os) { *os << c.name; }

class PacketLossFractionSmootherTest : public ::testing::TestWithParam<SmootherCase> {};

TEST_P(PacketLossFractionSmootherTest, AveragesWeightedByTheTimeBetweenSamples) {
  vesmo::SimulatedClock clock(5'000'000);
  PacketLossFractionSmoother smoother(&clock);
  for (const auto& [ms, sample] : GetParam().samples) {
    // The clock moves before the sample is added, so each wait is the weight of the sample listed
    // beside it.
    clock.AdvanceTimeMilliseconds(ms);
    smoother.AddSample(sample);
  }
  EXPECT_EQ(smoother.GetAverage(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Smoother, PacketLossFractionSmootherTest,
    ::testing::Values(SmootherCase{"NoSampleGivesZero", {}, 0},
                      SmootherCase{"FirstSampleIsTheAverage", {{3000, 77.0f}}, 77},
                      SmootherCase{"FirstSampleRoundsHalfUp", {{0, 76.5f}}, 77},
                      // 0.9999^1000 = 0.904837: 0.904837 x 255 = 230.73.
                      SmootherCase{"SecondSampleWeighsByItsMilliseconds", {{0, 255.0f}, {1000, 0.0f}}, 231},
                      // Reports in the same millisecond leave the average alone.
                      SmootherCase{"SameMillisecondChangesNothing", {{0, 200.0f}, {0, 0.0f}, {0, 0.0f}}, 200},
                      // A long pause lets the new report take over.
                      SmootherCase{"LongPauseFollowsTheNewSample", {{0, 0.0f}, {100000, 100.0f}}, 100}),
    [](const ::testing::TestParamInfo<SmootherCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ime
