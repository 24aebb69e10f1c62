/*
 * Checks RmsLevel with signals whose level can be worked out by hand, then checks how silence and
 * repeated Average calls affect the result.
 */
#include "vesmo/branch/common_audio/rms_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vesmo {
namespace {

// Alternates between the two signs, so the RMS equals the amplitude.
std::vector<int16_t> Square(int16_t amplitude, size_t length) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<int16_t>(i % 2 ? -amplitude : amplitude);
  return out;
}

std::vector<int16_t> Sine(double amplitude, size_t length) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(i * 0.1)));
  return out;
}

TEST(RmsLevelTest, LevelIsMinusDbovOfTheRms) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    int level;
  };
  // The level is 20 x log10(32768 / RMS): 3277 gives 20.0, 328 gives 39.99 and 1 gives 90.3, each
  // rounded. A sine has half the mean square of a square wave with the same peak, hence 3.
  const Case cases[] = {
      {"full-scale square wave is 0", Square(32767, 480), 0},
      {"full-scale sine is 3", Sine(32767, 48000), 3},
      {"a square wave 20 dB down is 20", Square(3277, 480), 20},
      {"a square wave 40 dB down is 40", Square(328, 480), 40},
      {"one step of amplitude is 90", Square(1, 480), 90},
      {"all zeros is silence", std::vector<int16_t>(480, 0), 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RmsLevel meter;
    meter.Analyze(c.samples);
    EXPECT_EQ(meter.Average(), c.level);
  }
}

TEST(RmsLevelTest, NothingAnalysedIsSilence) {
  RmsLevel meter;
  EXPECT_EQ(meter.Average(), RmsLevel::kMinLevelDb);
}

TEST(RmsLevelTest, MutedSamplesCountAsSilenceInTheAverage) {
  RmsLevel meter;
  meter.Analyze(Square(3277, 480));
  // Nine times as much silence: the mean square drops by 10 dB.
  meter.AnalyzeMuted(9 * 480);
  EXPECT_EQ(meter.Average(), 30);
}

TEST(RmsLevelTest, AverageStartsANewMeasure) {
  RmsLevel meter;
  meter.Analyze(Square(32767, 480));
  EXPECT_EQ(meter.Average(), 0);
  // If the loud block were still in the sums, the mean square would be about half of full scale
  // and the level 3, not 40.
  meter.Analyze(Square(328, 480));
  EXPECT_EQ(meter.Average(), 40);
  EXPECT_EQ(meter.Average(), 127);
}

}  // namespace
}  // namespace vesmo
