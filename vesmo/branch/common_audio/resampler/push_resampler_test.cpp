/*
 * Tests the set-up rules, block lengths, filter continuity and sound quality of
 * PushResampler<int16_t>. Sine produces the input and ResampleAll pushes it through block by
 * block, repeating the set-up call before each block. The continuity test relies on that
 * repetition: its output has to match a resampler that was set up once. The quality test converts
 * a tone down and up again and measures with SineSnrDb what was lost.
 */
#include "vesmo/branch/common_audio/resampler/push_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace vesmo {
namespace {

struct InitCase {
  const char* name;
  int src_hz;
  int dst_hz;
  size_t channels;
  int expected;
};

class PushResamplerInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(PushResamplerInitTest, AcceptsMultiplesOf100HzAndOneOrTwoChannels) {
  const InitCase& c = GetParam();
  PushResampler<int16_t> resampler;
  EXPECT_EQ(resampler.InitializeIfNeeded(c.src_hz, c.dst_hz, c.channels), c.expected);
}

// 44100 Hz passes because it gives 441 frames per block, while 11025 Hz fails on either side. The
// zero and negative rates are separate cases because 0 and -16000 are also divisible by 100 and
// only the sign check stops them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushResamplerInitTest,
    ::testing::Values(InitCase{"Mono48To16", 48000, 16000, 1, 0}, InitCase{"Stereo16To48", 16000, 48000, 2, 0},
                      InitCase{"Source96kHz", 96000, 48000, 2, 0}, InitCase{"Source192kHz", 192000, 48000, 1, 0},
                      InitCase{"SameRate", 48000, 48000, 2, 0}, InitCase{"Rate44100", 44100, 48000, 2, 0},
                      InitCase{"Source11025NotWhole10ms", 11025, 48000, 1, -1},
                      InitCase{"Destination11025NotWhole10ms", 48000, 11025, 1, -1},
                      InitCase{"ThreeChannels", 48000, 16000, 3, -1}, InitCase{"NoChannels", 48000, 16000, 0, -1},
                      InitCase{"ZeroSource", 0, 16000, 1, -1}, InitCase{"NegativeDestination", 48000, -16000, 1, -1}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

// Writes the same value to each channel of a frame. The amplitude must stay within 32767, since
// the rounded value is cast to 16 bits without a clamp.
std::vector<int16_t> Sine(int rate_hz, size_t channels, double frequency_hz, double amplitude, size_t frames) {
  std::vector<int16_t> out(frames * channels);
  for (size_t n = 0; n < frames; ++n) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz);
    for (size_t c = 0; c < channels; ++c) out[n * channels + c] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

// Runs whole 10 ms blocks through the resampler; empty when a block fails.
std::vector<int16_t> ResampleAll(PushResampler<int16_t>& resampler, const std::vector<int16_t>& in, int src_hz, int dst_hz,
                         size_t channels) {
  // Samples over all channels: 44100 Hz in stereo gives 441 x 2 = 882.
  const size_t src_block = static_cast<size_t>(src_hz / 100) * channels;
  const size_t dst_block = static_cast<size_t>(dst_hz / 100) * channels;
  std::vector<int16_t> out;
  std::vector<int16_t> block(dst_block);
  // A tail shorter than one block is not converted, so callers pass whole blocks if they want to
  // compare total lengths.
  for (size_t pos = 0; pos + src_block <= in.size(); pos += src_block) {
    // Asked again before each block; with unchanged values this returns 0 and leaves the filter
    // alone.
    if (resampler.InitializeIfNeeded(src_hz, dst_hz, channels) != 0) return {};
    const int written = resampler.Resample(in.data() + pos, src_block, block.data(), block.size());
    // An empty result makes the callers' size or content comparison fail, so a refused block
    // cannot pass unnoticed.
    if (written != static_cast<int>(dst_block)) return {};
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

struct LengthCase {
  const char* name;
  int src_hz;
  int dst_hz;
  size_t channels;
};

class PushResamplerLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PushResamplerLengthTest, EveryBlockGivesExactlyOneDestinationBlock) {
  const LengthCase& c = GetParam();
  PushResampler<int16_t> resampler;
  // src_hz frames are one second, or 100 blocks, so the output has to hold exactly dst_hz frames
  // per channel. A single short block would already change the total.
  const std::vector<int16_t> in = Sine(c.src_hz, c.channels, 440.0, 8000.0, static_cast<size_t>(c.src_hz));
  const std::vector<int16_t> out = ResampleAll(resampler, in, c.src_hz, c.dst_hz, c.channels);
  EXPECT_EQ(out.size(), static_cast<size_t>(c.dst_hz) * c.channels);
}

// The pairs include ratios that are not whole numbers: 44100 to 48000 Hz turns 441 frames into
// 480, and 22100 to 48000 Hz turns 221 into 480.
INSTANTIATE_TEST_SUITE_P(Cases, PushResamplerLengthTest,
                         ::testing::Values(LengthCase{"Down48To16Mono", 48000, 16000, 1},
                                           LengthCase{"Up16To48Stereo", 16000, 48000, 2},
                                           LengthCase{"Up44100To48000", 44100, 48000, 2},
                                           LengthCase{"Down48000To44100", 48000, 44100, 1},
                                           LengthCase{"Down96kHzTo48kHz", 96000, 48000, 2},
                                           LengthCase{"Down192kHzTo48kHz", 192000, 48000, 1},
                                           LengthCase{"Up8kHzTo32kHz", 8000, 32000, 1},
                                           LengthCase{"Odd22100To48000", 22100, 48000, 2}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(PushResamplerTest, RefusesWrongBlockLengthsAndUseBeforeSetUp) {
  PushResampler<int16_t> resampler;
  std::vector<int16_t> src(960);
  std::vector<int16_t> dst(960);
  EXPECT_EQ(resampler.Resample(src.data(), 480, dst.data(), dst.size()), -1) << "not set up";
  // From here on a block is 960 samples in and 320 out. The calls below miss one of these lengths
  // at a time, and the last one meets both.
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 2), 0);
  EXPECT_EQ(resampler.Resample(src.data(), 480, dst.data(), dst.size()), -1) << "mono length for stereo";
  EXPECT_EQ(resampler.Resample(src.data(), 960, dst.data(), 319), -1) << "destination one sample short";
  EXPECT_EQ(resampler.Resample(src.data(), 960, dst.data(), 320), 320);
}

TEST(PushResamplerTest, RefusedSetUpKeepsThePreviousOne) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 1), 0);
  // The refusal comes before any member is changed, so the resampler still takes 480 samples and
  // returns 160.
  EXPECT_EQ(resampler.InitializeIfNeeded(11025, 16000, 1), -1);
  EXPECT_EQ(resampler.src_sample_rate_hz(), 48000);
  std::vector<int16_t> src(480);
  std::vector<int16_t> dst(160);
  EXPECT_EQ(resampler.Resample(src.data(), src.size(), dst.data(), dst.size()), 160);
}

// Asking again for the same conversion must not restart the filter: the
// output equals that of a resampler set up once.
TEST(PushResamplerTest, SameValuesKeepTheFilterState) {
  // 4800 frames are ten blocks of 960 samples each, enough for the filter history to matter from
  // the second block on.
  const std::vector<int16_t> in = Sine(48000, 2, 1000.0, 10000.0, 4800);
  PushResampler<int16_t> once;
  ASSERT_EQ(once.InitializeIfNeeded(48000, 16000, 2), 0);
  std::vector<int16_t> expected;
  std::vector<int16_t> block(320);
  for (size_t pos = 0; pos + 960 <= in.size(); pos += 960) {
    ASSERT_EQ(once.Resample(in.data() + pos, 960, block.data(), block.size()), 320);
    expected.insert(expected.end(), block.begin(), block.end());
  }
  PushResampler<int16_t> asked_every_block;
  EXPECT_EQ(ResampleAll(asked_every_block, in, 48000, 16000, 2), expected);

  // A changed value starts a new filter, whose first block differs.
  PushResampler<int16_t> changed;
  ASSERT_EQ(changed.InitializeIfNeeded(48000, 16000, 2), 0);
  ASSERT_EQ(changed.Resample(in.data(), 960, block.data(), block.size()), 320);
  // Switching to mono and back forces two rebuilds. Asking for stereo directly would match the
  // stored values and keep the old filter.
  ASSERT_EQ(changed.InitializeIfNeeded(48000, 16000, 1), 0);
  ASSERT_EQ(changed.InitializeIfNeeded(48000, 16000, 2), 0);
  std::vector<int16_t> restarted(320);
  // The second input block goes into the restarted filter and is compared with the second output
  // block of the uninterrupted run, samples 320 to 639. The input is the same, so a difference can
  // only come from the lost history.
  ASSERT_EQ(changed.Resample(in.data() + 960, 960, restarted.data(), restarted.size()), 320);
  EXPECT_NE(restarted, std::vector<int16_t>(expected.begin() + 320, expected.begin() + 640));
}

// Equal rates bypass the filter, so there is no delay or rounding and the output can be compared
// exactly.
TEST(PushResamplerTest, SameRateCopies) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(16000, 16000, 1), 0);
  const std::vector<int16_t> in = Sine(16000, 1, 300.0, 5000.0, 160);
  std::vector<int16_t> out(160);
  ASSERT_EQ(resampler.Resample(in.data(), in.size(), out.data(), out.size()), 160);
  EXPECT_EQ(out, in);
}

// Signal to noise-and-distortion of a sine: the least-squares fit of a sine
// and cosine at the frequency is the signal, the rest the noise.
double SineSnrDb(const std::vector<int16_t>& samples, size_t start, int rate_hz, double frequency_hz) {
  // Sums for the normal equations of samples[n] = a sin(w) + b cos(w): ss, cc and sc describe the
  // two basis waves, sy and cy their match with the samples. Fitting both waves absorbs any phase
  // shift, so the delay of the filters does not count as noise.
  double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
  for (size_t n = start; n < samples.size(); ++n) {
    const double w = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz;
    const double s = std::sin(w);
    const double c = std::cos(w);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    sy += s * samples[n];
    cy += c * samples[n];
  }
  // The 2 x 2 system is solved by Cramer's rule. det is zero when the two waves cannot be told
  // apart, for example with a single sample, so the range from start has to cover a good part of a
  // period.
  const double det = ss * cc - sc * sc;
  const double a = (sy * cc - cy * sc) / det;
  const double b = (cy * ss - sy * sc) / det;
  // A second pass is needed because the residual can be computed only once a and b are known.
  double signal = 0, noise = 0;
  for (size_t n = start; n < samples.size(); ++n) {
    const double w = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    noise += (samples[n] - fit) * (samples[n] - fit);
  }
  // A ratio of energies, hence the factor 10: 50 dB means the fitted sine carries 100000 times the
  // energy of the rest.
  return 10.0 * std::log10(signal / noise);
}

struct QualityCase {
  const char* name;
  int quality;
  double min_snr_db;
};

class PushResamplerQualityTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(PushResamplerQualityTest, SineDownAndUpAgainKeepsItsSnr) {
  const QualityCase& c = GetParam();
  // Two seconds of a tone well below 8 kHz, the highest frequency that 16000 Hz can carry, so the
  // narrow stage should not remove it. An amplitude of 16000 leaves headroom for filter overshoot.
  const std::vector<int16_t> in = Sine(48000, 1, 1000.0, 16000.0, 48000 * 2);
  PushResampler<int16_t> down(c.quality);
  PushResampler<int16_t> up(c.quality);
  const std::vector<int16_t> at_16k = ResampleAll(down, in, 48000, 16000, 1);
  // Two seconds at 16000 Hz. Checked first because ResampleAll returns an empty vector on failure.
  ASSERT_EQ(at_16k.size(), 32000u);
  const std::vector<int16_t> back = ResampleAll(up, at_16k, 16000, 48000, 1);
  ASSERT_EQ(back.size(), in.size());
  // The first 100 ms hold the filters' start-up.
  const double snr_db = SineSnrDb(back, 4800, 48000, 1000.0);
  printf("1 kHz sine 48000 -> 16000 -> 48000 Hz at quality %d: SNR %.1f dB\n", c.quality, snr_db);
  EXPECT_GE(snr_db, c.min_snr_db);
}

// The qualities come from the class constants, so changing a constant also changes what is
// measured against the 50 dB floor.
INSTANTIATE_TEST_SUITE_P(
    Qualities, PushResamplerQualityTest,
    ::testing::Values(QualityCase{"Default", PushResampler<int16_t>::kDefaultQuality, 50.0},
                      QualityCase{"LocalCache", PushResampler<int16_t>::kLocalCacheQuality, 50.0}),
    [](const ::testing::TestParamInfo<QualityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vesmo
