// The speaker test on a fake PulseAudio speaker: what reaches the speaker's
// monitor is checked against ffmpeg's own decode of the test file, and the
// level of a sine of known RMS against the level formula.
#include "mervo/modules/device_manager/mac/speaker_test.h"

#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/program.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/pulseaudio_daemon.h"
#include "tests/support/speech_heard.h"
#include "vesmo/testing/audio_correlation.h"

#include <gtest/gtest.h>

#include <span>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;

constexpr int kRate = 48000;
constexpr const char* kSink = "fake_speaker";
constexpr const char* kSpeech =
    "This is the speaker test of the meeting client. One, two, three, four, five. The quick brown fox jumps over "
    "the lazy dog.";

std::vector<int16_t> readS16(const fs::path& file) {
  const std::string bytes = testsupport::readFileBytes(file);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<int16_t> readFloatAsS16(const fs::path& file) {
  const std::string bytes = testsupport::readFileBytes(file);
  std::vector<int16_t> s(bytes.size() / 4);
  for (size_t i = 0; i < s.size(); ++i) {
    float v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    s[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
  }
  return s;
}

class SpeakerTestPulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "espeak-ng", "sox", "parec"}) {
      if (!testsupport::programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    std::string error;
    ASSERT_GE(daemon_->loadNullSink(kSink, {{"device.class", "sound"}, {"device.description", "Fake Speaker"}}, kRate,
                                    2, &error),
              0)
        << error;
    ASSERT_TRUE(daemon_->setDefaultSink(kSink));
    log_ = daemon_->dir() / "tools.log";
  }
  void TearDown() override {
    NqMacAudioPlayer::destroySharedIntance();
    PulseSpeechTest::TearDown();
  }

  void useLayer() { scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend()); }

  bool run(const std::vector<std::string>& arguments) {
    const bool ok = testsupport::runProgram(arguments, log_) == 0;
    if (!ok) ADD_FAILURE() << arguments[0] << " failed:\n" << testsupport::readFileBytes(log_);
    return ok;
  }

  // ffmpeg's mp3 of a sound file, at the sink's rate (at 320 kb/s a 1 kHz sine
  // keeps its RMS within 0.05 dB).
  bool mp3From(const fs::path& source, const fs::path& mp3) {
    return run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source.string(), "-ar",
                std::to_string(kRate), "-ac", "1", "-c:a", "libmp3lame", "-b:a", "320k", mp3.string()});
  }

  // Waits until the recording holds `bytes` (it grows in real time).
  static bool waitForRecording(const fs::path& file, uintmax_t bytes) {
    const auto holds = [&] {
      std::error_code ec;
      return fs::exists(file, ec) && fs::file_size(file, ec) >= bytes;
    };
    waitFor(holds);
    return holds();
  }

  fs::path log_;
};

TEST_F(SpeakerTestPulseTest, TheSpeakerCarriesTheTestFile) {
  const fs::path dir = daemon_->dir();
  const fs::path speech = dir / "speech.wav";
  const fs::path mp3 = dir / "test.mp3";
  const fs::path reference = dir / "reference.s16";
  ASSERT_TRUE(run({"espeak-ng", "-w", speech.string(), kSpeech}));
  ASSERT_TRUE(mp3From(speech, mp3));
  ASSERT_TRUE(run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", mp3.string(), "-f", "s16le", "-ac", "1",
                   "-ar", std::to_string(kRate), reference.string()}));
  const std::vector<int16_t> input = readS16(reference);
  ASSERT_GT(input.size(), static_cast<size_t>(kRate)) << "the speech is at least a second long";

  useLayer();
  const fs::path recording = dir / "monitor.f32";
  auto recorder = daemon_->startRecording(std::string(kSink) + ".monitor", recording, kRate, 1, {"--latency-msec=10"});
  ASSERT_NE(recorder, nullptr);
  // The monitor records (silence) before the test starts, so the speech
  // starts inside the recording.
  ASSERT_TRUE(waitForRecording(recording, kRate / 5 * 4));
  SpeakerTest test;
  ASSERT_EQ(test.StartSpeakerDeviceTest(mp3.c_str(), 0, 0), 0);
  // The file once and a second of the next loop, behind the sink's latency.
  const bool recorded = waitForRecording(recording, (input.size() + 3 * kRate) * 4);
  EXPECT_EQ(test.Stop(), 0);
  recorder->stop();
  ASSERT_TRUE(recorded) << "the monitor recording did not grow";

  const std::vector<int16_t> output = readFloatAsS16(recording);
  testsupport::ExpectSpeechHeard(input, output, kRate, "speaker test", 2000);
}

TEST_F(SpeakerTestPulseTest, ASineOfMinus20DbfsReports87FromAPathWithASpace) {
  const fs::path dir = daemon_->dir() / "speaker test files";
  fs::create_directories(dir);
  const fs::path sine = dir / "sine.wav";
  // RMS -20 dBFS: amplitude 0.1 * sqrt(2).
  ASSERT_TRUE(run({"sox", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", sine.string(), "synth", "3",
                   "sine", "1000", "vol", "0.14142136"}));
  const fs::path mp3 = dir / "test sine 100%.mp3";
  ASSERT_TRUE(mp3From(sine, mp3));

  useLayer();
  SpeakerTest test;
  std::mutex mutex;
  std::vector<int> levels;
  test.SetVolumeCallback([&](int level) {
    std::lock_guard<std::mutex> lock(mutex);
    levels.push_back(level);
  });
  const fs::path recording = daemon_->dir() / "sine.f32";
  auto recorder = daemon_->startRecording(std::string(kSink) + ".monitor", recording, kRate, 1, {"--latency-msec=10"});
  ASSERT_NE(recorder, nullptr);
  ASSERT_EQ(test.StartSpeakerDeviceTest(mp3.c_str(), 0, 0), 0);
  // Two seconds of reports, timed by the monitor recording.
  const bool recorded = waitForRecording(recording, uintmax_t{3} * kRate * 4);
  EXPECT_EQ(test.Stop(), 0);
  recorder->stop();
  ASSERT_TRUE(recorded);

  std::vector<int> seen;
  {
    std::lock_guard<std::mutex> lock(mutex);
    seen = levels;
  }
  ASSERT_GE(seen.size(), 15u) << "reports every 100 ms";
  // The first reports may cover the unit's start; from the fifth on each
  // covers 100 ms of the sine.
  std::vector<int> steady(seen.begin() + 5, seen.end());
  std::sort(steady.begin(), steady.end());
  const int median = steady[steady.size() / 2];
  std::printf("sine levels: median %d, lowest %d, highest %d of %zu\n", median, steady.front(), steady.back(),
              steady.size());
  EXPECT_NEAR(median, 87, 1);
  const auto within = std::count_if(steady.begin(), steady.end(), [](int l) { return std::abs(l - 87) <= 1; });
  EXPECT_GE(within * 10, static_cast<long>(steady.size()) * 9) << "nine of ten reports within 87 +- 1";

  // The sine reached the speaker (the path with a space and "%" played).
  const std::vector<int16_t> heard = readFloatAsS16(recording);
  // The median level of the last second's 20 ms windows: a short dropout
  // of a loaded machine lowers a few windows, not the sine's level.
  const std::vector<int16_t> tail(heard.end() - kRate, heard.end());
  std::vector<double> windowLevels;
  for (size_t at = 0; at + kRate / 50 <= tail.size(); at += kRate / 50)
    windowLevels.push_back(vesmo::test::RmsDbfs(std::span<const int16_t>(tail.data() + at, kRate / 50)));
  std::sort(windowLevels.begin(), windowLevels.end());
  EXPECT_NEAR(windowLevels[windowLevels.size() / 2], -20.0 + 20.0 * std::log10(NqMacSpeakerTester::kPlayerVolume),
              0.5)
      << "played at the player volume 0.8";
}

}  // namespace
}  // namespace mervo
