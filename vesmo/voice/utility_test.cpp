/*
 * Checks the conversion in three ways: synthetic tones measured for level and purity, bad formats
 * that must log and empty the frame, and real speech compared with sox. The tone and speech tests
 * feed 10 ms blocks through ConvertAll with one resampler for the whole signal, as a live stream
 * would. The speech test is skipped when the programs it needs are missing.
 */
#include "vesmo/voice/utility.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/speech_fixture.h"
#include "vesmo/voice/test_tone.h"

namespace vesmo {
namespace utility_test {

using test::FitTone;
using test::Tone;
using test::ToneFit;

// Converts one second in 10 ms blocks; the frames' samples one after the other.
std::vector<int16_t> ConvertAll(const std::vector<int16_t>& in, int src_hz, size_t src_channels, int dst_hz,
                                size_t dst_channels, PushResampler<int16_t>& resampler) {
  // Samples per channel in 10 ms, such as 441 at 44100 Hz. Positions in the interleaved input
  // advance by this times the channel count, 882 for stereo, and a trailing partial block is
  // dropped.
  const size_t block = static_cast<size_t>(src_hz / 100);
  std::vector<int16_t> out;
  AudioFrame frame;
  for (size_t pos = 0; pos + block * src_channels <= in.size(); pos += block * src_channels) {
    // The frame's format is an input to the conversion, which also rewrites num_channels_ while
    // up-mixing, so both fields are set again for each block.
    frame.sample_rate_hz_ = dst_hz;
    frame.num_channels_ = dst_channels;
    RemixAndResample(in.data() + pos, block, src_channels, src_hz, &resampler, &frame);
    EXPECT_EQ(frame.samples_per_channel_, static_cast<size_t>(dst_hz / 100));
    EXPECT_EQ(frame.num_channels_, dst_channels);
    out.insert(out.end(), frame.data(), frame.data() + frame.samples_per_channel_ * frame.num_channels_);
  }
  return out;
}

// One conversion and the tone level it must yield. Channels may differ in amplitude, and the size
// of src_amplitudes gives the source channel count.
struct ToneCase {
  // Becomes the suffix of the gtest name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  int src_hz;
  std::vector<double> src_amplitudes;  // one per source channel
  int dst_hz;
  size_t dst_channels;
  double frequency_hz;
  double expected_amplitude;  // in every destination channel
};

class RemixAndResampleToneTest : public ::testing::TestWithParam<ToneCase> {};

// The tone must come out at its own frequency and the expected level with
// everything else far below it, in every destination channel.
TEST_P(RemixAndResampleToneTest, ToneKeepsItsFrequencyAndLevel) {
  const ToneCase& c = GetParam();
  const size_t src_channels = c.src_amplitudes.size();
  const std::vector<int16_t> in = Tone(c.src_hz, c.frequency_hz, c.src_amplitudes, static_cast<size_t>(c.src_hz));
  PushResampler<int16_t> resampler;
  const std::vector<int16_t> out = ConvertAll(in, c.src_hz, src_channels, c.dst_hz, c.dst_channels, resampler);
  // One second in must give one second out, for example 96000 samples for 48 kHz stereo. A fatal
  // check, because the steady part below is cut at a fixed offset.
  ASSERT_EQ(out.size(), static_cast<size_t>(c.dst_hz) * c.dst_channels);
  for (size_t ch = 0; ch < c.dst_channels; ++ch) {
    SCOPED_TRACE(ch);
    // The filter's start-up (well under 50 ms) is left out.
    const std::vector<int16_t> channel = test::ChannelOf(out, static_cast<int>(c.dst_channels), static_cast<int>(ch));
    // A twentieth of a second per channel, 2400 samples at 48 kHz, which leaves 950 ms to fit.
    const std::span<const int16_t> steady = std::span<const int16_t>(channel).subspan(c.dst_hz / 20);
    const ToneFit fit = FitTone(steady, c.dst_hz, c.frequency_hz);
    // The ratio in decibels, so the tolerance scales with the level: 0.2 dB around 8000 allows
    // roughly 7818 to 8186.
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / c.expected_amplitude), 0.0, 0.2);
    EXPECT_GT(fit.snr_db, 40.0);
  }
}

// The first case uses unequal channels so that averaging can be told apart from other mixes: 8000
// and 4000 average to 6000, while taking one channel would give 8000 or 4000 and summing 12000.
// The cases with equal rates check that level and channel count survive when no rate change is
// needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemixAndResampleToneTest,
    ::testing::Values(
        // Down-mix averages the channels before the rate changes.
        ToneCase{"Stereo48kToMono16kAveragesChannels", 48000, {8000.0, 4000.0}, 16000, 1, 1000.0, 6000.0},
        ToneCase{"Stereo48kStaysStereo48k", 48000, {8000.0, 8000.0}, 48000, 2, 1000.0, 8000.0},
        ToneCase{"Stereo44k1ToStereo48k", 44100, {8000.0, 8000.0}, 48000, 2, 1000.0, 8000.0},
        ToneCase{"Mono44k1ToMono48k", 44100, {8000.0}, 48000, 1, 3000.0, 8000.0},
        ToneCase{"Mono8kStaysMono8k", 8000, {8000.0}, 8000, 1, 1000.0, 8000.0},
        // Up-mix duplicates the resampled mono into both channels.
        ToneCase{"Mono16kToStereo48kDuplicates", 16000, {8000.0}, 48000, 2, 1000.0, 8000.0},
        ToneCase{"Stereo16kToStereo32k", 16000, {8000.0, 8000.0}, 32000, 2, 2500.0, 8000.0}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

// A single 10 ms block: 160 samples at 16 kHz become 480 per channel at 48 kHz, so 960 interleaved
// samples are split and compared.
TEST(RemixAndResampleTest, UpMixedChannelsAreIdentical) {
  const std::vector<int16_t> in = Tone(16000, 1000.0, {8000.0}, 160);
  PushResampler<int16_t> resampler;
  AudioFrame frame;
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 2;
  RemixAndResample(in.data(), 160, 1, 16000, &resampler, &frame);
  ASSERT_EQ(frame.samples_per_channel_, 480u);
  EXPECT_EQ(test::ChannelOf({frame.data(), frame.data() + 960}, 2, 0),
            test::ChannelOf({frame.data(), frame.data() + 960}, 2, 1));
  // The resampler ran on the one channel it was given.
  EXPECT_EQ(resampler.num_channels(), 1u);
}

TEST(RemixAndResampleTest, FrameFormTakesTheSourceFormatAndTiming) {
  const std::vector<int16_t> in = Tone(48000, 1000.0, {8000.0, 8000.0}, 480);
  AudioFrame src;
  ASSERT_TRUE(src.UpdateFrame(7, 123456, in.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2));
  // UpdateFrame is not given these two times, so they are set on the frame directly.
  src.elapsed_time_ms_ = 990;
  src.ntp_time_ms_ = 3'000'000'000'000;
  AudioFrame dst;
  dst.sample_rate_hz_ = 16000;
  dst.num_channels_ = 1;
  PushResampler<int16_t> resampler;
  RemixAndResample(src, &resampler, &dst);
  EXPECT_EQ(dst.samples_per_channel_, 160u);
  EXPECT_EQ(dst.num_channels_, 1u);
  // The timestamp is carried over as it is, not rescaled from 48 kHz to 16 kHz units.
  EXPECT_EQ(dst.timestamp_, 123456u);
  EXPECT_EQ(dst.elapsed_time_ms_, 990);
  EXPECT_EQ(dst.ntp_time_ms_, 3'000'000'000'000);
  EXPECT_EQ(resampler.src_sample_rate_hz(), 48000);
  EXPECT_EQ(resampler.dst_sample_rate_hz(), 16000);
}

// One conversion that must fail. The line field is a fragment of the expected log message, since
// the full text can contain buffer addresses that differ between runs.
struct FailureCase {
  const char* name;
  int src_hz;
  size_t samples_per_channel;
  size_t src_channels;
  int dst_hz;
  size_t dst_channels;
  const char* line;
};

class RemixAndResampleFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RemixAndResampleFailureTest, FailureIsLoggedAndLeavesNoSamples) {
  const FailureCase& c = GetParam();
  // Created before the conversion so that the error it logs is captured.
  test::LogCapture log;
  const std::vector<int16_t> in(c.samples_per_channel * c.src_channels, 1000);
  PushResampler<int16_t> resampler;
  AudioFrame frame;
  // Starts at a nonzero count, so the zero checked below can only come from the failure path.
  frame.samples_per_channel_ = 480;
  frame.sample_rate_hz_ = c.dst_hz;
  frame.num_channels_ = c.dst_channels;
  RemixAndResample(in.data(), c.samples_per_channel, c.src_channels, c.src_hz, &resampler, &frame);
  EXPECT_EQ(frame.samples_per_channel_, 0u);
  EXPECT_EQ(log.Count(c.line), 1u) << c.line;
}

// The cases reach different exits. A channel count of 1 logged for a stereo source shows that the
// down-mix ran before the resampler was set up, while three channels match no mixing branch and
// reach the resampler unchanged. At 48 kHz a 10 ms block is 480 samples per channel, so 479 and
// 440 pass the setup and fail in the resampling itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemixAndResampleFailureTest,
    ::testing::Values(
        // 22050 Hz has no whole 10 ms block, so the resampler refuses it.
        FailureCase{"RateWithoutWhole10msBlock", 22050, 220, 1, 32000, 1,
                    "InitializeIfNeeded failed: sample_rate_hz = 22050, dst_frame->sample_rate_hz_ = 32000, "
                    "audio_ptr_num_channels = 1"},
        FailureCase{"DownMixedChannelCountNamed", 22050, 220, 2, 32000, 1, "audio_ptr_num_channels = 1"},
        FailureCase{"ThreeChannels", 48000, 480, 3, 48000, 1, "audio_ptr_num_channels = 3"},
        FailureCase{"BlockShorterThan10ms", 48000, 479, 2, 16000, 2, "Resample failed: audio_ptr = "},
        FailureCase{"SourceLengthNamed", 48000, 440, 1, 16000, 1, ", src_length = 440, dst_frame->data_ = "},
        // Longer than the down-mix buffer: refused before it is written.
        FailureCase{"StereoLongerThanDownMixBuffer", 48000, 4000, 2, 16000, 1, "Resample failed: audio_ptr = "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Our conversion of speech against sox's conversion of the same file.
class RemixAndResampleSoxTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps gtest from running the test body, so the body can rely
  // on the programs and the folder being there.
  void SetUp() override {
    const std::string missing = test::SpeechFixture::MissingPrograms();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(dir_.Make("vesmo-remix"));
  }

  test::TemporaryFolder dir_;
};

TEST_F(RemixAndResampleSoxTest, StereoSpeechTo16kMonoMatchesSox) {
  test::SpeechFixture fixture(dir_.path());
  // The same speech is taken twice, as samples for our conversion and as a WAV file for sox, so
  // both start from equal input.
  const std::vector<int16_t> stereo = fixture.StereoSpeech(48000);
  ASSERT_FALSE(stereo.empty()) << fixture.error();
  const std::filesystem::path wav = fixture.SpeechWav(48000, 2);
  ASSERT_FALSE(wav.empty()) << fixture.error();
  const std::filesystem::path sox_out = dir_.path() / "sox16k.wav";
  // The rate and channel options stand after the input file, so they apply to sox's output. A
  // nonzero exit status ends the test before the result is read.
  ASSERT_EQ(test::RunTestProgram({"sox", "-V1", wav.string(), "-r", "16000", "-c", "1", sox_out.string()},
                                 dir_.path() / "sox.log"),
            0);
  int rate = 0;
  int channels = 0;
  const std::vector<int16_t> reference = test::ReadWav(sox_out, &rate, &channels);
  ASSERT_EQ(rate, 16000);
  ASSERT_EQ(channels, 1);

  PushResampler<int16_t> resampler;
  const std::vector<int16_t> ours = ConvertAll(stereo, 48000, 2, 16000, 1, resampler);
  // Each 480-sample block gives 160 samples, so whole seconds of speech come out with nothing lost
  // at the end.
  ASSERT_EQ(ours.size(), 16000u * test::SpeechFixture::kDurationSeconds);
  // The two filters may delay the signal differently, so the best match over a range of shifts is
  // used instead of comparing sample by sample.
  const test::CorrelationPeak peak = test::PeakCorrelation(reference, ours, 16000, 20);
  EXPECT_GT(peak.correlation, 0.99);
  // Same level as sox's mix (within 0.5 dB).
  EXPECT_NEAR(test::RmsDbfs(ours), test::RmsDbfs(reference), 0.5);
}

}  // namespace utility_test
}  // namespace vesmo
