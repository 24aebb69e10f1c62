// The microphone test on PulseAudio microphones of a daemon of the test's
// own: sox tones played into a microphone's feed come back as the test's
// levels, the file it writes meanwhile is AAC as ffprobe reads it, and the
// levels are those of the capture unit's microphone, not the default input.
#include "mervo/modules/device_manager/mac/nq_mac_microphone_tester.h"

#include "mervo/modules/device_manager/mac/microphone_test/microphone_test_fixture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/program.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/pulseaudio_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;

constexpr int kRate = 48000;
constexpr int kToneSeconds = 60;
// Reports whose window may hold the tone's start are not judged.
constexpr size_t kSettlingReports = 3;
constexpr size_t kJudgedReports = 10;
std::string joined(const std::vector<int>& levels) {
  std::string text;
  for (int level : levels) text += std::to_string(level) + " ";
  return text;
}

class NqMacMicrophoneTesterPulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  void SetUp() override {
    for (const char* program : {"sox", "ffprobe", "paplay"}) {
      if (!testsupport::programOnPath(program)) GTEST_SKIP() << program << " is needed";
    }
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    // A runtime folder of the test's own holds the recording.
    const fs::path runtime = daemon_->dir() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    runtime_ = std::make_unique<testing::ScopedEnvironment>("XDG_RUNTIME_DIR", runtime.string());
    file_ = runtime / "mervosdk" / "record00.aac";
    ASSERT_TRUE(tone(-40, "tone_40.wav"));
    ASSERT_TRUE(tone(-20, "tone_20.wav"));
    for (const char* mic : {"mic_a", "mic_b"}) {
      std::string error;
      ASSERT_GE(daemon_->loadMicrophone(mic, {{"device.bus", "usb"}, {"device.description", mic}}, kRate, 1, nullptr,
                                        &error),
                0)
          << error;
    }
    ASSERT_TRUE(daemon_->setDefaultSource("mic_a"));
    scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
  }

  void TearDown() override {
    playing_.clear();
    NqMacAudioCapture::destroySharedIntance();
    scoped_.reset();
    runtime_.reset();
    PulseSpeechTest::TearDown();
  }

  static bool pollUntil(const std::function<bool()>& done) {
    waitFor(done);
    return done();
  }

  // A 1 kHz sine of that RMS level, mono 16-bit at the microphones' rate,
  // undithered so silence around it stays digital silence.
  bool tone(double rmsDb, const std::string& name) {
    const fs::path path = daemon_->dir() / name;
    char gain[32];
    std::snprintf(gain, sizeof(gain), "%.4f", rmsDb + 3.0103);
    const int code = testsupport::runProgram({"sox", "-D", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16",
                                              path.string(), "synth", std::to_string(kToneSeconds), "sine", "1000",
                                              "gain", gain},
                                             daemon_->dir() / "sox.log");
    return code == 0 && fs::exists(path);
  }

  void play(const std::string& mic, const std::string& name) {
    auto child = daemon_->startPlayback(mic + "_feed", daemon_->dir() / name);
    ASSERT_NE(child, nullptr);
    playing_[mic] = std::move(child);
  }
  void silence(const std::string& mic) { playing_.erase(mic); }

  // The next n reports from now.
  std::vector<int> nextLevels(size_t n) {
    const size_t from = log_.levels().size();
    EXPECT_TRUE(pollUntil([&] { return log_.levels().size() >= from + n; })) << "no level reports";
    const std::vector<int> levels = log_.levels();
    const size_t end = std::min(levels.size(), from + n);
    return std::vector<int>(levels.begin() + static_cast<long>(from), levels.begin() + static_cast<long>(end));
  }
  // Waits for the sound to reach the levels (or leave them), skips the
  // reports around the change and returns the ones after.
  std::vector<int> levelsOnceItChanged(bool sound) {
    pollUntil([&] {
      const std::vector<int> levels = log_.levels();
      return !levels.empty() && (levels.back() > 0) == sound;
    });
    nextLevels(kSettlingReports);
    return nextLevels(kJudgedReports);
  }

  static void expectAround(const std::vector<int>& levels, int level, int tolerance, const char* what) {
    ASSERT_EQ(levels.size(), kJudgedReports) << what;
    for (int got : levels) {
      EXPECT_NEAR(got, level, tolerance) << what << ": " << joined(levels);
    }
    std::printf("%s: %s\n", what, joined(levels).c_str());
  }

  std::map<std::string, std::string> probe() {
    const fs::path log = daemon_->dir() / "probe.txt";
    auto found = testsupport::probeEntries(file_, "stream=codec_name,sample_rate,channels", log);
    EXPECT_FALSE(found.empty()) << "ffprobe failed: " << testsupport::readFileBytes(log);
    return found;
  }

  std::unique_ptr<testing::ScopedEnvironment> runtime_;
  fs::path file_;
  std::map<std::string, std::unique_ptr<testsupport::PulseAudioDaemon::Child>> playing_;
  testing::LevelLog log_;
};

TEST_F(NqMacMicrophoneTesterPulseTest, ToneAtMinusFortyReads57SilenceZeroAndTheFileIsAac) {
  ASSERT_EQ(NqMacAudioCapture::sharedInstance()->getAudioDeviceId(), "mic_a");
  MicrophoneTest test;
  test.SetVolumeCallback(log_.callback());
  EXPECT_FALSE(fs::exists(file_));
  ASSERT_EQ(test.Start(0, 0, 0), 0);

  expectAround(levelsOnceItChanged(false), 0, 0, "silence");
  play("mic_a", "tone_40.wav");
  expectAround(levelsOnceItChanged(true), 57, 1, "-40 dBFS");

  // Read while the test runs: some seconds of ADTS frames are there.
  ASSERT_TRUE(pollUntil([&] { return fs::exists(file_) && fs::file_size(file_) > 16000; }));
  auto found = probe();
  EXPECT_EQ(found["codec_name"], "aac");
  EXPECT_EQ(found["sample_rate"], "44100");
  EXPECT_EQ(found["channels"], "2");

  silence("mic_a");
  expectAround(levelsOnceItChanged(false), 0, 0, "silence again");
  EXPECT_EQ(test.Stop(), 0);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(NqMacMicrophoneTesterPulseTest, LevelsFollowTheCaptureMicrophoneNotTheDefaultInput) {
  auto capture = NqMacAudioCapture::sharedInstance();
  capture->setAudioDeviceId("mic_b");
  ASSERT_EQ(capture->getAudioDeviceId(), "mic_b");
  ASSERT_EQ(daemon_->defaultSource(), "mic_a");
  MicrophoneTest test;
  test.SetVolumeCallback(log_.callback());
  ASSERT_EQ(test.Start(0, 0, 0), 0);

  // The default input is louder; the levels are B's.
  play("mic_a", "tone_20.wav");
  play("mic_b", "tone_40.wav");
  expectAround(levelsOnceItChanged(true), 57, 1, "B's tone with A louder");
  silence("mic_b");
  expectAround(levelsOnceItChanged(false), 0, 0, "B silent while A plays");
  EXPECT_EQ(test.Stop(), 0);
}

}  // namespace
}  // namespace mervo
