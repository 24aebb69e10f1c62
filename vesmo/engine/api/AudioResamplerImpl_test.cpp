/*
 * Checks the resampler by sound rather than by exact samples: Tones builds sine waves, Convert
 * pushes them through in 10 ms blocks, and MeasureChannel finds how much of a given frequency
 * comes out. The parameterised test goes through the engine's create and delete calls, while the
 * others build AudioResamplerImpl directly. The last two tests cover set-ups and block lengths
 * that must be refused.
 */
#include "vesmo/engine/api/AudioResamplerImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Interleaved 16-bit tones, one frequency and amplitude per channel.
std::vector<int16_t> Tones(int rate, const std::vector<double>& freqs, const std::vector<double>& amps, int frames) {
  // The frequency list sets the channel count, so amps needs an entry for each of its elements.
  const size_t channels = freqs.size();
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  for (int n = 0; n < frames; ++n) {
    for (size_t c = 0; c < channels; ++c) {
      // The cast does not saturate, so amplitudes have to stay within the 16-bit range.
      out[n * channels + c] = static_cast<int16_t>(std::lround(amps[c] * std::sin(2 * kPi * freqs[c] * n / rate)));
    }
  }
  return out;
}

// Amplitude of the component at freq in one channel (a single-bin DFT over
// a whole number of its periods, as near as the length allows), and the
// channel's RMS.
struct Measure {
  double amplitude;
  double rms;
};
Measure MeasureChannel(const std::vector<int16_t>& samples, size_t channels, size_t channel, int rate, double freq,
                       size_t skip_frames) {
  // The skipped part must be shorter than the recording, since this unsigned subtraction would
  // wrap otherwise.
  const size_t frames = samples.size() / channels - skip_frames;
  // Cutting to whole periods keeps a partial wave from leaking into the result. With 15200 frames
  // at 16000 Hz, a 1000 Hz tone has 950 periods, which use all 15200 frames. If not even one
  // period fits, the full length is used.
  const size_t periods = static_cast<size_t>(std::floor(frames * freq / rate));
  const size_t used = periods > 0 ? static_cast<size_t>(std::lround(periods * rate / freq)) : frames;
  double re = 0;
  double im = 0;
  double energy = 0;
  for (size_t n = 0; n < used && n < frames; ++n) {
    const double x = samples[(skip_frames + n) * channels + channel];
    re += x * std::cos(2 * kPi * freq * n / rate);
    im += x * std::sin(2 * kPi * freq * n / rate);
    energy += x * x;
  }
  // A sine of amplitude A sums to A * used / 2 against its own frequency, so the factor 2 / used
  // gives A back.
  return {2 * std::sqrt(re * re + im * im) / used, std::sqrt(energy / used)};
}

// Runs the tones through the resampler in 10 ms blocks.
std::vector<int16_t> Convert(IAudioResampler* resampler, int from, int to, const std::vector<int16_t>& input,
                             size_t channels) {
  // Block sizes count samples over all channels: 44100 Hz stereo gives 441 * 2 = 882 in, and 48000
  // Hz gives 960 out.
  const size_t in_block = static_cast<size_t>(from / 100) * channels;
  const size_t out_block = static_cast<size_t>(to / 100) * channels;
  std::vector<int16_t> output;
  std::vector<int16_t> block(out_block);
  // Only whole blocks are converted; a shorter rest at the end is dropped.
  for (size_t at = 0; at + in_block <= input.size(); at += in_block) {
    const int32_t written = resampler->Resample(input.data() + at, in_block, block.data(), block.size());
    EXPECT_EQ(written, static_cast<int32_t>(out_block));
    // Stops before a negative result could be used as an iterator offset below.
    if (written <= 0) break;
    output.insert(output.end(), block.begin(), block.begin() + written);
  }
  return output;
}

struct ToneCase {
  const char* name;
  int from;
  int to;
  std::vector<double> freqs;
  std::vector<double> amps;
};

class ResamplerToneTest : public ::testing::TestWithParam<ToneCase> {};

// Each channel's tone comes out at its frequency and level, with next to no
// energy anywhere else (no crosstalk, no aliasing, no distortion).
TEST_P(ResamplerToneTest, ToneKeepsFrequencyAndLevel) {
  const ToneCase& c = GetParam();
  const size_t channels = c.freqs.size();
  IMediaEngine* engine = IMediaEngine::GetInstance();
  // The engine made this resampler, so it goes back through DeleteResampler at the end and is not
  // deleted here.
  IAudioResampler* resampler = engine->CreateResampler();
  ASSERT_NE(resampler, nullptr);
  ASSERT_EQ(resampler->InitializeIfNeeded(c.from, c.to, channels), 0);
  const std::vector<int16_t> input = Tones(c.from, c.freqs, c.amps, c.from);  // one second
  const std::vector<int16_t> output = Convert(resampler, c.from, c.to, input, channels);
  // One second in must give exactly one second out, so the filter's delay may not shorten the
  // first blocks.
  ASSERT_EQ(output.size(), static_cast<size_t>(c.to) * channels);
  // Past the filter's start-up.
  const size_t skip = static_cast<size_t>(c.to / 20);
  for (size_t ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE(ch);
    // Skipping a twentieth of a second leaves out 800 frames at 16000 Hz. The level may then be
    // off by 0.5 dB, about 6 percent. For purity, a clean sine of amplitude A has the power A * A
    // / 2, which is compared with the square of the RMS.
    const Measure m = MeasureChannel(output, channels, ch, c.to, c.freqs[ch], skip);
    EXPECT_NEAR(20 * std::log10(m.amplitude / c.amps[ch]), 0.0, 0.5) << "level";
    // The tone holds nearly all of the channel's power.
    EXPECT_GT((m.amplitude * m.amplitude / 2) / (m.rms * m.rms), 0.99) << "purity";
  }
  EXPECT_EQ(engine->DeleteResampler(resampler), 0);
}

// One case divides the rate by exactly 3, the other needs the uneven ratio 160 / 147. The stereo
// tones differ in frequency and level, so swapped or mixed channels would show.
INSTANTIATE_TEST_SUITE_P(Rates, ResamplerToneTest,
                         ::testing::Values(ToneCase{"Mono48000To16000", 48000, 16000, {1000.0}, {10000.0}},
                                           ToneCase{"Stereo44100To48000", 44100, 48000, {440.0, 3000.0},
                                                    {8000.0, 6000.0}}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// A tone the lower rate cannot carry is filtered out, not folded back.
TEST(ResamplerTest, ToneAboveTheNewNyquistIsRemoved) {
  AudioResamplerImpl resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 1), 0);
  const std::vector<int16_t> input = Tones(48000, {10000.0}, {10000.0}, 48000);
  const std::vector<int16_t> output = Convert(&resampler, 48000, 16000, input, 1);
  // At 16000 Hz the highest frequency is 8000, so a 10000 Hz tone would fold to 16000 - 10000 =
  // 6000. The check uses the RMS, which counts leftovers at other frequencies too.
  const Measure folded = MeasureChannel(output, 1, 0, 16000, 6000.0, 800);
  EXPECT_LT(folded.rms, 10000.0 / 100) << "at least 40 dB down";
}

TEST(ResamplerTest, RefusedSetUps) {
  struct Row {
    const char* name;
    int32_t from;
    int32_t to;
    size_t channels;
  };
  const Row rows[] = {
      {"rate_not_a_multiple_of_100", 44101, 48000, 1},
      {"zero_rate", 0, 16000, 1},
      {"negative_rate", 48000, -16000, 1},
      {"three_channels", 48000, 16000, 3},
      {"no_channels", 48000, 16000, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new object for each row, so no earlier set-up can influence the answer.
    AudioResamplerImpl resampler;
    EXPECT_EQ(resampler.InitializeIfNeeded(row.from, row.to, row.channels), -1);
  }
}

TEST(ResamplerTest, WrongBlockLengthIsRefused) {
  AudioResamplerImpl resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 1), 0);
  std::vector<int16_t> in(480);
  std::vector<int16_t> out(160);
  // At 48000 to 16000 mono a block is exactly 480 samples in and 160 out. One sample less on
  // either side is refused, and the refusals leave the set-up usable for the correct call after
  // them.
  EXPECT_EQ(resampler.Resample(in.data(), 479, out.data(), out.size()), -1);
  EXPECT_EQ(resampler.Resample(in.data(), in.size(), out.data(), 159), -1);
  EXPECT_EQ(resampler.Resample(in.data(), in.size(), out.data(), out.size()), 160);
}

}  // namespace
}  // namespace ime
