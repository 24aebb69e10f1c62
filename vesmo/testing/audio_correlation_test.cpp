/*
 * Checks the correlation functions on synthetic 16 kHz signals whose right answer is known by
 * construction. Signal() makes repeatable noise from a seed, and Delayed() turns it into an output
 * with a known lag and gain. The windowed tests then damage or shift chosen stretches of that
 * output and pass a starting lag as the centre of the per-window search. Lags are compared
 * exactly, correlations only against thresholds.
 */
#include "vesmo/testing/audio_correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vesmo {
namespace test {
namespace {

// Delays in milliseconds become samples as ms * kRate / 1000, multiplying first so that integer
// division loses nothing: 37 ms is 592 samples.
constexpr int kRate = 16000;

// Speech-like test signal: low-passed noise under a syllable-rate envelope.
std::vector<int16_t> Signal(size_t length, uint32_t seed, double amplitude = 8000.0) {
  // Equal seeds repeat the same samples; different seeds stand for unrelated signals.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<int16_t> out(length);
  double smoothed = 0.0;
  for (size_t i = 0; i < length; ++i) {
    // This one-pole low-pass shrinks the noise's standard deviation from 1 to about 1/3, which the
    // factor 2.5 below largely makes up for.
    smoothed = 0.8 * smoothed + 0.2 * noise(random);
    // The envelope swings between 0.2 and 1.0 four times a second, so it never silences a window.
    const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * i / kRate);
    // The noise is unbounded, so it is clamped before the cast to 16 bits.
    out[i] = static_cast<int16_t>(std::lround(std::clamp(amplitude * 2.5 * envelope * smoothed, -32768.0, 32767.0)));
  }
  return out;
}

std::vector<int16_t> Delayed(const std::vector<int16_t>& input, size_t delay, double gain = 1.0) {
  // The leading zeros give out[n + delay] = input[n] * gain; the result is longer by delay, so the
  // whole input stays covered.
  std::vector<int16_t> out(delay, 0);
  for (int16_t sample : input) out.push_back(static_cast<int16_t>(std::lround(sample * gain)));
  return out;
}

TEST(AudioCorrelationTest, ADelayedCopyPeaksAtItsDelay) {
  struct Case {
    const char* name;
    size_t delay;
    double gain;
  };
  // kRate / 2 is 8000 samples, exactly the default limit of 500 ms, so the last lag must be
  // searched too. 1234 samples is 77.125 ms, which only a search to the single sample finds.
  const Case cases[] = {
      {"no delay", 0, 1.0},
      {"37 ms", 37 * kRate / 1000, 1.0},
      {"at the end of the search range", kRate / 2, 1.0},
      {"quieter copy: normalised away", 1234, 0.25},
  };
  const std::vector<int16_t> input = Signal(10 * kRate, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CorrelationPeak peak = PeakCorrelation(input, Delayed(input, c.delay, c.gain), kRate);
    EXPECT_GT(peak.correlation, 0.999);
    EXPECT_EQ(peak.lag_samples, static_cast<int>(c.delay));
  }
}

// A recording that ends early: the lags that leave only its last samples
// against the input's first would correlate near 1 on a handful of samples.
TEST(AudioCorrelationTest, ALagSharingOnlyAFewSamplesIsNoPeak) {
  const std::vector<int16_t> input = Signal(kRate, 11);
  // The output has 8300 samples. At lag 8200 only 100 of them would be left to compare; the
  // half-length rule ends the search at lag 4150.
  const std::vector<int16_t> output = Delayed(Signal(kRate / 2, 12), 300);
  std::vector<int16_t> withCopy = Delayed(input, 800);
  // Silence after the copy as well as before it must not hide the peak.
  withCopy.resize(withCopy.size() + kRate / 4, 0);
  const CorrelationPeak unrelated = PeakCorrelation(input, output, kRate, 1000);
  EXPECT_LT(unrelated.correlation, 0.3) << "lag " << unrelated.lag_samples;
  const CorrelationPeak copy = PeakCorrelation(input, withCopy, kRate, 1000);
  EXPECT_GT(copy.correlation, 0.999);
  EXPECT_EQ(copy.lag_samples, 800);
}

TEST(AudioCorrelationTest, WhatDoesNotCarryTheInputCorrelatesLow) {
  struct Case {
    const char* name;
    std::vector<int16_t> output;
  };
  const std::vector<int16_t> input = Signal(10 * kRate, 1);
  // 600 ms is 9600 samples, past the default limit of 8000, so the true lag is never tried.
  const Case cases[] = {
      {"independent noise", Signal(10 * kRate, 2)},
      {"the copy delayed beyond the search range", Delayed(input, 600 * kRate / 1000)},
      {"silence", std::vector<int16_t>(10 * kRate, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A NaN would fail this comparison as well, so silence needs a defined result although it has
    // no energy to normalise by.
    EXPECT_LT(PeakCorrelation(input, c.output, kRate).correlation, 0.5);
  }
}

TEST(AudioCorrelationTest, PerSecondSkipsQuietWindowsAndShowsTheBadOne) {
  std::vector<int16_t> input = Signal(10 * kRate, 3);
  // Seconds 3 and 7 at about -50 dBFS.
  for (size_t i = 3 * kRate; i < 4 * kRate; ++i) input[i] /= 100;
  // Dividing by 100 takes off 40 dB, which puts a signal already below full scale under the
  // default minimum of -40 dBFS.
  for (size_t i = 7 * kRate; i < 8 * kRate; ++i) input[i] /= 100;
  const size_t delay = 90 * kRate / 1000;
  std::vector<int16_t> output = Delayed(input, delay);
  // Second 5 lost in the output: noise instead.
  const std::vector<int16_t> noise = Signal(kRate, 4);
  // Input second 5 appears in the output delay samples later, so the noise has to start there to
  // leave seconds 4 and 6 whole.
  std::copy(noise.begin(), noise.end(), output.begin() + 5 * kRate + delay);

  const CorrelationPeak overall = PeakCorrelation(input, output, kRate);
  EXPECT_EQ(overall.lag_samples, static_cast<int>(delay));
  const std::vector<WindowCorrelation> windows = PerSecondCorrelation(input, output, kRate, overall.lag_samples);
  std::vector<size_t> seconds;
  for (const WindowCorrelation& w : windows) {
    seconds.push_back(w.second);
    if (w.second == 5) {
      EXPECT_LT(w.peak.correlation, 0.3);
    } else {
      EXPECT_GT(w.peak.correlation, 0.99) << w.second;
      EXPECT_EQ(w.peak.lag_samples, static_cast<int>(delay)) << w.second;
    }
  }
  EXPECT_EQ(seconds, (std::vector<size_t>{0, 1, 2, 4, 5, 6, 8, 9}));
  // Skipped windows do not count in the total: of the eight kept, only second 5 misses the
  // threshold.
  EXPECT_DOUBLE_EQ(ShareAtLeast(windows, 0.7), 7.0 / 8.0);
}

TEST(AudioCorrelationTest, PerSecondFollowsADriftingDelayWithinItsSearch) {
  const std::vector<int16_t> input = Signal(4 * kRate, 5);
  // The delay grows by 60 ms each second: 100, 160, 220, 280 ms.
  std::vector<int16_t> output(5 * kRate, 0);
  std::vector<int> delays;
  for (int second = 0; second < 4; ++second) {
    const int delay = (100 + 60 * second) * kRate / 1000;
    delays.push_back(delay);
    // Each second lands 960 samples further on than the one before, leaving a gap of zeros between
    // them.
    for (int i = 0; i < kRate; ++i) output[second * kRate + i + delay] = input[second * kRate + i];
  }
  // The search is centred on 100 ms; the last delay, 280 ms, is 180 ms away and so still inside
  // the default 200 ms.
  const std::vector<WindowCorrelation> windows = PerSecondCorrelation(input, output, kRate, delays[0]);
  ASSERT_EQ(windows.size(), 4u);
  for (size_t k = 0; k < windows.size(); ++k) {
    SCOPED_TRACE(k);
    // Half of each window lies next to the neighbouring second's samples,
    // so the shift shows, but the window's own lag wins.
    EXPECT_EQ(windows[k].peak.lag_samples, delays[k]);
    EXPECT_GT(windows[k].peak.correlation, 0.9);
  }
}

// A replay that loses one 10 ms block and plays on 10 ms late: the second
// holding the loss falls below 0.99, of 100 ms windows only the one holding
// it does, and every later window follows the new delay.
TEST(AudioCorrelationTest, ShortWindowsConfineALostBlockToTheWindowHoldingIt) {
  const std::vector<int16_t> input = Signal(3 * kRate, 6);
  const size_t delay = 50 * kRate / 1000;
  // Sample 20000 is the middle of window 12, which covers samples 19200 to 20799.
  const size_t lostAt = 1250 * kRate / 1000;  // inside second 1, window 12
  const size_t block = 10 * kRate / 1000;
  std::vector<int16_t> output(delay, 0);
  output.insert(output.end(), input.begin(), input.begin() + lostAt);
  output.insert(output.end(), block, 0);
  output.insert(output.end(), input.begin() + lostAt, input.end());

  const std::vector<WindowCorrelation> seconds = PerSecondCorrelation(input, output, kRate, delay);
  ASSERT_EQ(seconds.size(), 3u);
  // A quarter of this second fits lag 800 and the rest lag 960, so no single lag matches all of
  // it.
  EXPECT_LT(seconds[1].peak.correlation, 0.99);
  const std::vector<WindowCorrelation> windows = PerWindowCorrelation(input, output, kRate, delay, 100);
  ASSERT_EQ(windows.size(), 30u);
  for (const WindowCorrelation& w : windows) {
    if (w.second == 12) {
      EXPECT_LT(w.peak.correlation, 0.99);
      continue;
    }
    EXPECT_GT(w.peak.correlation, 0.99) << w.second;
    EXPECT_EQ(w.peak.lag_samples, static_cast<int>(w.second < 12 ? delay : delay + block)) << w.second;
  }
  EXPECT_DOUBLE_EQ(ShareAtLeast(windows, 0.99), 29.0 / 30.0);
}

TEST(AudioCorrelationTest, RmsDbfsOfReferenceSignals) {
  EXPECT_NEAR(RmsDbfs(std::vector<int16_t>(100, 16384)), -6.02, 0.01);
  // 328 / 32768 is about 0.01, hence -40 dB; the sign of the samples must not matter.
  EXPECT_NEAR(RmsDbfs(std::vector<int16_t>(100, -328)), -40.0, 0.01);
  EXPECT_TRUE(std::isinf(RmsDbfs(std::vector<int16_t>(100, 0))));
}

}  // namespace
}  // namespace test
}  // namespace vesmo
