/*
 * Exercises the pitch search, the one-period stretch and the concealment on synthetic tones and
 * noise. The tones have a known period, so the expected lag, block length and continuation can be
 * computed instead of recorded. Stretched or concealed audio is compared with a freshly generated
 * tone by normalised correlation, as rounding and fades rule out exact equality. The loud noise
 * and the short block show when a block must stay as it was.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/pitch_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vesmo {
namespace neteq_lite {
namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// A 200 Hz tone with a harmonic (period 80 samples at 16 kHz), channels equal.
std::vector<int16_t> Voiced(size_t samples, size_t channels, double amplitude = 8000.0, size_t phase = 0) {
  std::vector<int16_t> out(samples * channels);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i + phase) / kRate;
    const double v = amplitude * (0.7 * std::sin(2 * kPi * 200 * t) + 0.3 * std::sin(2 * kPi * 400 * t + 0.5));
    for (size_t c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v);
  }
  return out;
}

std::vector<int16_t> Noise(size_t samples, double amplitude) {
  // The fixed seed gives the same noise on each run, so the correlation gate decides the same way.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  std::vector<int16_t> out(samples);
  for (auto& s : out) s = static_cast<int16_t>(u(random));
  return out;
}

// Unlike the function under test, this compares two separate buffers, such as an output and its
// reference.
double Correlation(const int16_t* a, const int16_t* b, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST(PitchToolsTest, FindsThePeriodOfAVoicedSignal) {
  for (int rate : {8000, 16000, 48000}) {
    // Thirty milliseconds hold two periods of the longest pitch, 15 ms, so the length does not
    // narrow the search.
    std::vector<float> mono(static_cast<size_t>(rate) * 30 / 1000);
    for (size_t i = 0; i < mono.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      mono[i] = static_cast<float>(std::sin(2 * kPi * 125 * t) + 0.5 * std::sin(2 * kPi * 250 * t));
    }
    const PitchEstimate pitch = EstimatePitch(mono, rate);
    // The expected periods are 64, 128 and 384 samples. Two periods last 16 ms, which is outside
    // the searched range.
    EXPECT_NEAR(static_cast<double>(pitch.period), rate / 125.0, 1.0) << rate;
    EXPECT_GT(pitch.correlation, 0.99) << rate;
  }
}

TEST(PitchToolsTest, StretchingTakesOutOrPutsInOnePeriodOfVoicedOrQuietAudio) {
  struct Case {
    const char* name;
    std::vector<int16_t> block;
    size_t channels;
    bool changed;
  } cases[] = {
      {"voiced mono", Voiced(320, 1), 1, true},
      {"voiced stereo", Voiced(320, 2), 2, true},
      {"quiet noise", Noise(320, 100), 1, true},
      {"loud noise stays", Noise(320, 8000), 1, false},
      {"too short for two periods stays", Voiced(30, 1), 1, false},
  };
  // The quiet noise has a mean square near 100 * 100 / 3, far below the 40000 that counts as
  // quiet, and the loud noise is far above it. The short block allows lags up to 15 samples, while
  // the search starts at 40.
  for (const Case& c : cases) {
    const size_t n = c.block.size() / c.channels;
    // Both functions edit in place, so each gets its own copy and the case keeps the original for
    // comparison.
    std::vector<int16_t> shorter = c.block;
    size_t removed = 0;
    EXPECT_EQ(Accelerate(shorter, c.channels, kRate, &removed), c.changed) << c.name;
    std::vector<int16_t> longer = c.block;
    size_t added = 0;
    EXPECT_EQ(PreemptiveExpand(longer, c.channels, kRate, &added), c.changed) << c.name;
    if (!c.changed) {
      EXPECT_EQ(shorter, c.block) << c.name;
      EXPECT_EQ(longer, c.block) << c.name;
      continue;
    }
    // The counts are per channel, so a stereo block changes by twice as many values.
    EXPECT_EQ(shorter.size(), (n - removed) * c.channels) << c.name;
    EXPECT_EQ(longer.size(), (n + added) * c.channels) << c.name;
  }
}

TEST(PitchToolsTest, StretchedVoicedAudioStaysThePeriodicSignal) {
  // 80 samples is the period: after taking one out (or putting one in) the
  // block is still the same tone, sample for sample close.
  const std::vector<int16_t> block = Voiced(320, 1);
  std::vector<int16_t> shorter = block;
  size_t removed = 0;
  ASSERT_TRUE(Accelerate(shorter, 1, kRate, &removed));
  EXPECT_EQ(removed, 80u);
  // Dropping a whole period leaves the phase unchanged, so the result still lines up with the
  // start of the original block.
  EXPECT_GT(Correlation(shorter.data(), block.data(), shorter.size()), 0.99);
  std::vector<int16_t> longer = block;
  size_t added = 0;
  ASSERT_TRUE(PreemptiveExpand(longer, 1, kRate, &added));
  EXPECT_EQ(added, 80u);
  // The reference is 320 + 80 samples long, the length after one period was put in.
  const std::vector<int16_t> tone = Voiced(400, 1);
  EXPECT_GT(Correlation(longer.data(), tone.data(), longer.size()), 0.99);
}

TEST(PitchToolsTest, ExpanderRepeatsTheLastPeriodThenFadesOut) {
  const std::vector<int16_t> history = Voiced(640, 1);  // 40 ms
  PitchExpander expander;
  expander.Start(history, 1, kRate);
  EXPECT_FALSE(expander.was_silent());
  // The first 10 ms are the tone continuing at full level.
  std::vector<int16_t> held(160);
  expander.Generate(held.size(), held.data());
  // The phase of 640 starts the reference where the history ended.
  const std::vector<int16_t> continuation = Voiced(160, 1, 8000.0, 640);
  EXPECT_GT(Correlation(held.data(), continuation.data(), held.size()), 0.99);
  EXPECT_NEAR(MeanSquare(held.data(), held.size()), MeanSquare(continuation.data(), continuation.size()),
              0.05 * MeanSquare(continuation.data(), continuation.size()));
  // Then the level falls, to nothing after the fade.
  std::vector<int16_t> fading(PitchExpander::kFadeMs * kRate / 1000);
  // This takes 1120 samples, the whole fade, since the 160 before it used up the hold.
  expander.Generate(fading.size(), fading.data());
  // Over the last 160 samples the gain falls from about 1/7 to 0, which leaves under 1 % of the
  // held energy.
  EXPECT_LT(MeanSquare(fading.data() + fading.size() - 160, 160), 0.05 * MeanSquare(held.data(), 160));
  EXPECT_TRUE(expander.faded());
  std::vector<int16_t> after(160);
  expander.Generate(after.size(), after.data());
  EXPECT_EQ(MeanSquare(after.data(), after.size()), 0.0);
}

TEST(PitchToolsTest, ExpanderWithoutHistoryIsSilent) {
  PitchExpander expander;
  expander.Start({}, 1, kRate);
  // Filled with 7 so that the zeros checked below must have been written by Generate.
  std::vector<int16_t> out(160, 7);
  expander.Generate(out.size(), out.data());
  EXPECT_EQ(MeanSquare(out.data(), out.size()), 0.0);
  EXPECT_TRUE(expander.was_silent());
}

}  // namespace
}  // namespace neteq_lite
}  // namespace vesmo
