// The push resampler against sox: the same speech converted by both, from
// the high-rate sources the media consumer hands over (96000 and 192000 Hz)
// and from 44100 Hz, to 48000 Hz.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace {

// Speech is synthesized at the source rate, written to a WAV file for sox, and fed to the push
// resampler in 10 ms blocks. The two results must have the same number of samples, and each
// channel must then agree in waveform and in level. Files live in a per-test temporary folder, and
// a missing speech or sox program skips the test before its body runs.
constexpr int kDestinationHz = 48000;

struct SoxCase {
  const char* name;
  int source_hz;
  size_t channels;
};

class ResamplerSoxTest : public ::testing::TestWithParam<SoxCase> {
 protected:
  void SetUp() override {
    const std::string missing = vesmo::test::SpeechFixture::MissingPrograms();
    if (!missing.empty()) GTEST_SKIP() << missing << " (Debian packages espeak-ng, sox)";
    // A fatal failure in SetUp keeps the test body from running, so the body can rely on the
    // folder being there.
    ASSERT_TRUE(dir_.Make("corandel-resampler"));
  }

  vesmo::test::TemporaryFolder dir_;
};

TEST_P(ResamplerSoxTest, SpeechMatchesSoxConversion) {
  const SoxCase& c = GetParam();
  vesmo::test::SpeechFixture speech(dir_.path());
  const std::vector<int16_t> input =
      c.channels == 2 ? speech.StereoSpeech(c.source_hz) : speech.Speech(c.source_hz);
  ASSERT_FALSE(input.empty()) << speech.error();

  // sox: its own rate conversion, no dither, same channel count.
  const std::filesystem::path in_wav = dir_.path() / "in.wav";
  const std::filesystem::path sox_wav = dir_.path() / "sox.wav";
  ASSERT_TRUE(vesmo::test::WriteWav(in_wav, input, c.source_hz, static_cast<int>(c.channels)));
  ASSERT_EQ(vesmo::test::RunTestProgram({"sox", "-D", in_wav.string(), "-r", std::to_string(kDestinationHz),
                                         sox_wav.string()},
                                        dir_.path() / "sox.log"),
            0);
  int sox_rate = 0;
  int sox_channels = 0;
  const std::vector<int16_t> theirs = vesmo::test::ReadWav(sox_wav, &sox_rate, &sox_channels);
  ASSERT_EQ(sox_rate, kDestinationHz);
  ASSERT_EQ(sox_channels, static_cast<int>(c.channels));

  vesmo::PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(c.source_hz, kDestinationHz, c.channels), 0);
  // Sizes count samples over all channels. 96000 Hz stereo gives 1920 in and 960 out, 44100 Hz
  // mono gives 441 in and 480 out. A new source rate must be a multiple of 100, or the division
  // would cut the block short.
  const size_t src_block = static_cast<size_t>(c.source_hz / 100) * c.channels;
  const size_t dst_block = static_cast<size_t>(kDestinationHz / 100) * c.channels;
  std::vector<int16_t> ours;
  std::vector<int16_t> block(dst_block);
  // A tail shorter than one block is not converted. The length check after the loop therefore also
  // needs the speech to be a whole number of 10 ms blocks.
  for (size_t pos = 0; pos + src_block <= input.size(); pos += src_block) {
    ASSERT_EQ(resampler.Resample(input.data() + pos, src_block, block.data(), block.size()),
              static_cast<int>(dst_block));
    ours.insert(ours.end(), block.begin(), block.end());
  }
  ASSERT_EQ(ours.size(), theirs.size());

  for (size_t ch = 0; ch < c.channels; ++ch) {
    // The samples are interleaved, so each channel is pulled out and compared with its own
    // counterpart; a fault in one channel cannot be averaged away by the other.
    const std::vector<int16_t> sox_channel = vesmo::test::ChannelOf(theirs, static_cast<int>(c.channels), ch);
    const std::vector<int16_t> our_channel = vesmo::test::ChannelOf(ours, static_cast<int>(c.channels), ch);
    // Our filter's delay is not compensated: ours is sox's, later.
    const vesmo::test::CorrelationPeak peak =
        vesmo::test::PeakCorrelation(sox_channel, our_channel, kDestinationHz, 20);
    const double level_difference_db =
        vesmo::test::RmsDbfs(our_channel) - vesmo::test::RmsDbfs(sox_channel);
    printf("%s channel %zu: correlation with sox %.4f at lag %d samples, level %+.2f dB\n", c.name, ch,
           peak.correlation, peak.lag_samples, level_difference_db);
    EXPECT_GE(peak.correlation, 0.99) << "channel " << ch;
    // Bounds the gain error in either direction: 0.5 dB is about 6 % of amplitude.
    EXPECT_LT(std::fabs(level_difference_db), 0.5) << "channel " << ch;
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rates, ResamplerSoxTest,
                         ::testing::Values(SoxCase{"From96kHzStereo", 96000, 2}, SoxCase{"From192kHzMono", 192000, 1},
                                           SoxCase{"From192kHzStereo", 192000, 2},
                                           SoxCase{"From44100HzSpeech", 44100, 1}),
                         [](const ::testing::TestParamInfo<SoxCase>& info) { return info.param.name; });

}  // namespace
}  // namespace corandel::engine_test
