// The audio consumer with the engine's own resampler against sox: the same
// 1 kHz tone, converted by both to 48 kHz, must agree once the consumer's
// filter delay (a fraction of a sample off sox's, plus whole samples) and
// gain are fitted out.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/media_consumer/engine/engine_consumer_test_support.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "vesmo/testing/speech_fixture.h"

namespace mervo {
namespace {

constexpr int kOutputRate = 48000;
constexpr double kToneHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSeconds = 2;
// Left loud, right quieter and out of phase with it, so a swapped or mixed
// pair of channels shows.
constexpr double kAmplitude[2] = {0.5 * 32767, 0.3 * 32767};
constexpr double kPhase[2] = {0.4, kPi / 3};
// Past this the fit left no error at all: every sample equals sox's.
constexpr double kSampleExactDb = 200;
// Compared away from the filters' start-up and sox's last block.
constexpr int kSkipSamples = kOutputRate / 10;

struct ToneCase {
  const char* name;
  int rate;
  int channels;
};

std::vector<int16_t> Tone(int rate, int channels) {
  std::vector<int16_t> samples(static_cast<size_t>(rate) * kSeconds * channels);
  for (size_t n = 0; n < samples.size() / channels; ++n) {
    for (int c = 0; c < channels; ++c) {
      samples[n * channels + c] =
          static_cast<int16_t>(std::lround(kAmplitude[c] * std::sin(2 * kPi * kToneHz * n / rate + kPhase[c])));
    }
  }
  return samples;
}

std::vector<double> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
  std::vector<double> out;
  out.reserve(interleaved.size() / channels);
  for (size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

// First sample whose magnitude passes a tenth of the tone's.
long Onset(const std::vector<double>& x, double amplitude) {
  for (size_t n = 0; n < x.size(); ++n) {
    if (std::fabs(x[n]) > 0.1 * amplitude) return static_cast<long>(n);
  }
  return -1;
}

struct Fit {
  double snrDb = 0;
  double gain = 0;
  double delaySamples = 0;  // ours behind sox
};

// Least squares of ours[n] against a[0]·sox[n-k] + a[1]·sox[n-k-1], k the
// whole-sample lag of the onsets. Two neighbouring samples of a tone span
// every delay and gain of it, so the fit takes out exactly a fractional
// delay and a gain; whatever else differs is left in the residual.
Fit FitAligned(const std::vector<double>& ours, const std::vector<double>& sox, long lag) {
  double s00 = 0, s01 = 0, s11 = 0, r0 = 0, r1 = 0;
  const long begin = kSkipSamples;
  const long end = static_cast<long>(std::min(ours.size(), sox.size() + lag)) - kSkipSamples;
  for (long n = begin; n < end; ++n) {
    const double x0 = sox[n - lag], x1 = sox[n - lag - 1], y = ours[n];
    s00 += x0 * x0;
    s01 += x0 * x1;
    s11 += x1 * x1;
    r0 += x0 * y;
    r1 += x1 * y;
  }
  const double det = s00 * s11 - s01 * s01;
  const double a0 = (r0 * s11 - r1 * s01) / det;
  const double a1 = (r1 * s00 - r0 * s01) / det;
  double signal = 0, error = 0;
  for (long n = begin; n < end; ++n) {
    const double fitted = a0 * sox[n - lag] + a1 * sox[n - lag - 1];
    signal += ours[n] * ours[n];
    error += (ours[n] - fitted) * (ours[n] - fitted);
  }
  const double w = 2 * kPi * kToneHz / kOutputRate;
  const std::complex<double> response = a0 + a1 * std::polar(1.0, -w);
  Fit fit;
  fit.snrDb = 10 * std::log10(signal / std::max(error, 1e-12));
  fit.gain = std::abs(response);
  fit.delaySamples = static_cast<double>(lag) - std::arg(response) / w;
  return fit;
}

// The tone's frequency from its rising zero crossings, each placed between
// its two samples by linear interpolation.
double ToneFrequency(const std::vector<double>& x, int rate) {
  double first = -1, last = -1;
  long crossings = 0;
  for (size_t n = kSkipSamples; n + 1 < x.size() - kSkipSamples; ++n) {
    if (x[n] < 0 && x[n + 1] >= 0) {
      const double at = n + x[n] / (x[n] - x[n + 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

class AudioConsumerSoxTest : public ::testing::TestWithParam<ToneCase> {
 protected:
  void SetUp() override {
    if (!vesmo::test::ProgramOnPath("sox")) GTEST_SKIP() << "sox is missing (Debian package sox)";
    ASSERT_TRUE(dir_.Make("corandel-audio-consumer"));
  }

  vesmo::test::TemporaryFolder dir_;
};

TEST_P(AudioConsumerSoxTest, ToneMatchesSoxResamplingTo48kHz) {
  const ToneCase& c = GetParam();
  const std::vector<int16_t> input = Tone(c.rate, c.channels);

  // sox: its own rate conversion of the same samples, no dither, same channels.
  const std::filesystem::path inWav = dir_.path() / "in.wav";
  const std::filesystem::path soxWav = dir_.path() / "sox.wav";
  ASSERT_TRUE(vesmo::test::WriteWav(inWav, input, c.rate, c.channels));
  ASSERT_EQ(vesmo::test::RunTestProgram(
                {"sox", "-D", inWav.string(), "-r", std::to_string(kOutputRate), soxWav.string()},
                dir_.path() / "sox.log"),
            0);
  int soxRate = 0, soxChannels = 0;
  const std::vector<int16_t> theirs = vesmo::test::ReadWav(soxWav, &soxRate, &soxChannels);
  ASSERT_EQ(soxRate, kOutputRate);
  ASSERT_EQ(soxChannels, c.channels);

  // The consumer, fed 10 ms frames as a capture source delivers them.
  const std::vector<int16_t> ours = test::RunThroughConsumer(input, c.rate, c.channels);
  ASSERT_EQ(ours.size(), static_cast<size_t>(kOutputRate) * kSeconds * 2) << "48 kHz stereo for every input block";

  for (int outChannel = 0; outChannel < 2; ++outChannel) {
    const int inChannel = c.channels == 1 ? 0 : outChannel;
    SCOPED_TRACE(outChannel);
    const std::vector<double> mine = Channel(ours, 2, outChannel);
    const std::vector<double> sox = Channel(theirs, c.channels, inChannel);
    const long lag = Onset(mine, kAmplitude[inChannel]) - Onset(sox, kAmplitude[inChannel]);
    ASSERT_GE(lag, 0) << "the consumer's output cannot lead sox's";
    const Fit fit = FitAligned(mine, sox, lag);
    const double frequency = ToneFrequency(mine, kOutputRate);
    char snr[32];
    if (fit.snrDb > kSampleExactDb) {
      std::snprintf(snr, sizeof(snr), "sample-exact");
    } else {
      std::snprintf(snr, sizeof(snr), "%.1f dB", fit.snrDb);
    }
    std::printf("%-17s channel %d: SNR %s against sox, delay %.3f samples, gain %.4f, tone %.3f Hz\n", c.name,
                outChannel, snr, fit.delaySamples, fit.gain, frequency);
    EXPECT_GE(fit.snrDb, 40.0);
    EXPECT_NEAR(frequency, kToneHz, 1.0);
    EXPECT_NEAR(fit.gain, 1.0, 0.06) << "the level is kept (0.5 dB)";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioConsumerSoxTest,
                         ::testing::Values(ToneCase{"From8kHzMono", 8000, 1}, ToneCase{"From8kHzStereo", 8000, 2},
                                           ToneCase{"From16kHzMono", 16000, 1},
                                           ToneCase{"From16kHzStereo", 16000, 2},
                                           ToneCase{"From32kHzMono", 32000, 1},
                                           ToneCase{"From32kHzStereo", 32000, 2},
                                           ToneCase{"From44100HzMono", 44100, 1},
                                           ToneCase{"From44100HzStereo", 44100, 2},
                                           ToneCase{"From96kHzMono", 96000, 1},
                                           ToneCase{"From96kHzStereo", 96000, 2}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervo
