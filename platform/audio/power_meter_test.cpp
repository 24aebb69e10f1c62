/*
 * Feeds the meter generated samples, closes the window with update() and compares averagePower()
 * with the level worked out by hand. Both feed() overloads, the floor at -160 dBFS and the
 * separation of one window from the next are covered.
 */
#include "platform/audio/power_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::audio {
namespace {

// Stereo frames: channel 0 a sine of the given RMS, channel 1 full scale.
std::vector<float> leftSine(double dbfs, size_t frames) {
  // A sine's peak is sqrt(2) times its RMS: -20 dBFS is an RMS of 0.1 and a peak of about 0.141.
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, dbfs / 20.0);
  std::vector<float> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000.0));
    // Full scale here makes a meter that reads the wrong channel show 0 dBFS.
    s[2 * i + 1] = 1.0f;
  }
  return s;
}

TEST(PowerMeterTest, AveragePowerOfChannelZeroInDbfs) {
  struct Row {
    const char* proves;
    double dbfs;
    float expected;
  };
  const Row rows[] = {
      {"a -20 dBFS sine reads -20", -20, -20.0f},
      {"a -40 dBFS sine reads -40", -40, -40.0f},
      {"a full-scale sine reads -3 (its RMS)", 20 * std::log10(1 / std::sqrt(2.0)), -3.01f},
      {"far below the floor clamps to -160", -200, -160.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    PowerMeter meter;
    const std::vector<float> s = leftSine(row.dbfs, 4800);
    // 4800 frames hold exactly 100 periods of 48 samples, so no partial period shifts the mean.
    meter.feed(s.data(), 4800, 2);
    meter.update();
    EXPECT_NEAR(meter.averagePower(), row.expected, 0.02f);
  }
}

TEST(PowerMeterTest, EachUpdateClosesItsOwnWindow) {
  PowerMeter meter;
  EXPECT_EQ(meter.averagePower(), -160.0f) << "before any update";
  const std::vector<float> loud = leftSine(-10, 4800);
  meter.feed(loud.data(), 4800, 2);
  EXPECT_EQ(meter.pendingFrames(), 4800u);
  meter.update();
  EXPECT_EQ(meter.pendingFrames(), 0u);
  EXPECT_NEAR(meter.averagePower(), -10.0f, 0.02f);
  const std::vector<float> silence(9600, 0.0f);
  // If the loud sum were carried over, the mean square would halve from 0.1 to 0.05 and read about
  // -13 dBFS.
  meter.feed(silence.data(), 4800, 2);
  meter.update();
  EXPECT_EQ(meter.averagePower(), -160.0f) << "the loud window does not leak into the next";
  meter.update();
  EXPECT_EQ(meter.averagePower(), -160.0f) << "nothing fed reads as silence";
}

TEST(PowerMeterTest, SixteenBitSamplesAreScaledToFullScale) {
  PowerMeter meter;
  // A square of half full scale on channel 0: mean square 0.25, -6.02 dBFS.
  std::vector<int16_t> s(2 * 480);
  for (size_t i = 0; i < 480; ++i) s[2 * i] = (i % 2) ? 16384 : -16384;
  meter.feed(s.data(), 480, 2);
  meter.update();
  EXPECT_NEAR(meter.averagePower(), -6.02f, 0.01f);
  // -32768 / 32768 is exactly -1.0, so the mean square is 1 and the result can be compared for
  // equality.
  const std::vector<int16_t> full(480, -32768);
  meter.feed(full.data(), 480, 1);
  meter.update();
  EXPECT_EQ(meter.averagePower(), 0.0f);
}

}  // namespace
}  // namespace platform::audio
