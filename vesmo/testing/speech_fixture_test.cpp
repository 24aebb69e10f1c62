/*
 * Tests the synthetic speech fixture end to end: sample count and level at three rates,
 * repeatability, WAV round trips and the report of missing programs. The fixture-based tests run
 * the real programs in a folder of their own, while the last one needs neither program because it
 * only looks them up on a replaced PATH.
 */
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vesmo/testing/audio_correlation.h"

namespace vesmo {
namespace test {
namespace {

class SpeechFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = SpeechFixture::MissingPrograms();
    // A skip raised in SetUp also keeps the test body from running, so the bodies can rely on both
    // programs and on dir_ being made.
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(dir_.Make("vesmo-speech"));
  }

  TemporaryFolder dir_;
};

TEST_F(SpeechFixtureTest, TenSecondsOfSpeechAtEachRate) {
  SpeechFixture fixture(dir_.path());
  for (int rate : {8000, 16000, 48000}) {
    SCOPED_TRACE(rate);
    const std::vector<int16_t>& speech = fixture.Speech(rate);
    ASSERT_EQ(speech.size(), static_cast<size_t>(rate) * SpeechFixture::kDurationSeconds) << fixture.error();
    // Normalised near full scale, and speech in (nearly) every second.
    const auto [low, high] = std::minmax_element(speech.begin(), speech.end());
    // The peak is taken in int because the magnitude of -32768 does not fit int16_t.
    EXPECT_GT(std::max(-static_cast<int>(*low), static_cast<int>(*high)), 16000);
    size_t voiced = 0;
    for (size_t s = 0; s < SpeechFixture::kDurationSeconds; ++s) {
      // Each window is one second long: at 8000 Hz, s = 3 covers samples 24000 to 31999.
      voiced += RmsDbfs(std::span<const int16_t>(speech).subspan(s * rate, rate)) > -40.0;
    }
    // One of the ten seconds may be a pause at or below -40 dBFS.
    EXPECT_GE(voiced, 9u);
  }
}

TEST_F(SpeechFixtureTest, EveryRunGivesTheSameSamples) {
  // Separate folders keep the second fixture from finding the first one's files.
  SpeechFixture first(dir_.path() / "a");
  SpeechFixture second(dir_.path() / "b");
  ASSERT_FALSE(first.Speech(16000).empty()) << first.error();
  EXPECT_EQ(first.Speech(16000), second.Speech(16000));
}

TEST_F(SpeechFixtureTest, WavFilesHoldTheSpeechAndStereoKeepsBothChannels) {
  SpeechFixture fixture(dir_.path());
  const std::filesystem::path mono = fixture.SpeechWav(8000, 1);
  ASSERT_FALSE(mono.empty()) << fixture.error();
  int rate = 0;
  int channels = 0;
  EXPECT_EQ(ReadWav(mono, &rate, &channels), fixture.Speech(8000));
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(channels, 1);

  const std::filesystem::path stereo = fixture.SpeechWav(48000, 2);
  const std::vector<int16_t> samples = ReadWav(stereo, &rate, &channels);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(ChannelOf(samples, 2, 0), fixture.Speech(48000));
  const std::vector<int16_t> right = ChannelOf(samples, 2, 1);
  EXPECT_NEAR(RmsDbfs(right) - RmsDbfs(fixture.Speech(48000)), -3.0, 0.05);
  // A high correlation shows that the right channel is the same waveform, only scaled.
  EXPECT_GT(PeakCorrelation(fixture.Speech(48000), right, 48000).correlation, 0.999);
}

TEST(SpeechFixtureProgramsTest, AMissingProgramIsNamed) {
  const char* path = getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const std::string missing = SpeechFixture::MissingPrograms();
  // PATH belongs to the whole process, so it is put back before anything is checked.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(missing, "not on PATH: espeak-ng, sox");
}

}  // namespace
}  // namespace test
}  // namespace vesmo
