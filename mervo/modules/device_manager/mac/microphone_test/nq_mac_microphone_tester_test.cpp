#include "mervo/modules/device_manager/mac/nq_mac_microphone_tester.h"

#include "mervo/modules/device_manager/mac/microphone_test/microphone_test_fixture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/audio_unit.h"
#include "platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;
using testing::LevelLog;
using testing::MediaLogCapture;
using testing::VirtualMicrophoneTest;
using testing::fileMode;

// ---------------------------------------------------------------------------
// The recording file.

TEST_F(VirtualMicrophoneTest, TheFileExistsOnlyWhileATestRuns) {
  const pa::AudioObjectID mic = addMic("mic", true);
  playSine(mic, -20);
  {
    MicrophoneTest test;
    EXPECT_FALSE(fs::exists(file_)) << "recorded before any start";
    backend_->stepIo(20);
    EXPECT_FALSE(fs::exists(file_));

    ASSERT_EQ(test.Start(0, 0, 0), 0);
    ASSERT_TRUE(fs::exists(file_));
    EXPECT_EQ(fileMode(folder_), 0700);
    EXPECT_EQ(fileMode(file_), 0600);
    backend_->stepIo(50);
    EXPECT_GT(fs::file_size(file_), 0u);

    EXPECT_EQ(test.Stop(), 0);
    EXPECT_FALSE(fs::exists(file_)) << "left behind by the stop";

    // A second run writes a new file, which the destruction removes.
    ASSERT_EQ(test.Start(0, 0, 0), 0);
    backend_->stepIo(10);
    EXPECT_TRUE(fs::exists(file_));
  }
  EXPECT_FALSE(fs::exists(file_)) << "left behind by the destruction";
}

TEST_F(VirtualMicrophoneTest, AnExistingFolderIsNarrowedToTheUser) {
  addMic("mic", true);
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  MicrophoneTest test;
  ASSERT_EQ(test.Start(0, 0, 0), 0);
  EXPECT_EQ(fileMode(folder_), 0700);
  test.Stop();
}

TEST_F(VirtualMicrophoneTest, WithoutARuntimeFolderTheHomeHoldsIt) {
  addMic("mic", true);
  const fs::path home = runtime_ / "home";
  fs::create_directory(home);
  ::unsetenv("XDG_RUNTIME_DIR");
  testing::ScopedEnvironment homeVariable("HOME", home.string());
  MicrophoneTest test;
  ASSERT_EQ(test.Start(0, 0, 0), 0);
  const fs::path file = home / ".mervosdk" / "microphone" / "record00.aac";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fileMode(home / ".mervosdk"), 0700);
  EXPECT_EQ(fileMode(file.parent_path()), 0700);
  EXPECT_EQ(fileMode(file), 0600);
  test.Stop();
  EXPECT_FALSE(fs::exists(file));
}

// ---------------------------------------------------------------------------
// Start and stop.

TEST_F(VirtualMicrophoneTest, StartTwiceRefusesAndTheFirstGoesOn) {
  const pa::AudioObjectID mic = addMic("mic", true);
  playSine(mic, -20);
  LevelLog log;
  MicrophoneTest test;
  test.SetVolumeCallback(log.callback());
  EXPECT_EQ(test.Stop(), -1) << "stop without a start";
  ASSERT_EQ(test.Start(0, 0, 0), 0);
  settle(test);
  EXPECT_EQ(test.Start(1, 2, 3), -1);
  oneReport(test);
  oneReport(test);
  EXPECT_EQ(log.levels(), (std::vector<int>{0, 87, 87}));
  EXPECT_EQ(test.Stop(), 0);
  EXPECT_EQ(test.Stop(), -1);
}

TEST_F(VirtualMicrophoneTest, ARecordingThatDoesNotStartLeavesTheTestIdle) {
  struct Row {
    const char* name;
    bool microphone;
    bool unitFails;
    bool folderIsALink;
    bool noFolderKnown;  // so no recorder is made
  };
  const Row rows[] = {
      {"NoInputDevice", false, false, false, false},
      {"UnitDoesNotStart", true, true, false, false},
      {"FolderIsALink", true, false, true, false},
      {"NoRecorder", true, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NqMacAudioCapture::destroySharedIntance();
    for (pa::AudioObjectID device : backend_->devices()) backend_->removeDevice(device);
    backend_->clearFailures();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::remove_all(runtime_ / "elsewhere", ec);
    if (row.microphone) addMic("mic", true);
    if (row.unitFails) {
      pa::VirtualFailure failure;
      failure.kind = pa::HalCallKind::AudioOutputUnitStart;
      backend_->injectFailure(failure);
    }
    if (row.folderIsALink) {
      fs::create_directory(runtime_ / "elsewhere");
      fs::create_directory_symlink(runtime_ / "elsewhere", folder_);
    }

    std::unique_ptr<testing::ScopedEnvironment> noRuntime;
    std::unique_ptr<testing::ScopedEnvironment> noHome;
    if (row.noFolderKnown) {
      noRuntime = std::make_unique<testing::ScopedEnvironment>("XDG_RUNTIME_DIR", "");
      noHome = std::make_unique<testing::ScopedEnvironment>("HOME", "");
    }

    LevelLog log;
    MicrophoneTest test;
    test.SetVolumeCallback(log.callback());
    EXPECT_EQ(test.Start(0, 0, 0), -1);
    settle(test);
    oneReport(test);
    EXPECT_TRUE(log.levels().empty()) << "levels without a recording";
    EXPECT_EQ(test.Stop(), -1) << "the test counted as running";
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(runtime_ / "elsewhere" / "record00.aac"));
  }
}

// ---------------------------------------------------------------------------
// Levels.

TEST_F(VirtualMicrophoneTest, TenLevelsASecondFromTheFirstAtOnce) {
  const pa::AudioObjectID mic = addMic("mic", true);
  playSine(mic, -60);
  LevelLog log;
  MicrophoneTest test;
  ASSERT_NO_FATAL_FAILURE(startReporting(test, log));
  EXPECT_EQ(log.levels(), std::vector<int>{0}) << "the first report comes at once, before any input";
  for (int i = 0; i < 10; ++i) oneReport(test);
  EXPECT_EQ(log.levels().size(), 11u);
  EXPECT_EQ(log.levels().back(), 42);
  // No report falls due between the periods.
  clock_->advance(NqMacMicrophoneTester::kLevelInterval - std::chrono::milliseconds(1));
  test.WaitForLevelReports();
  EXPECT_EQ(log.levels().size(), 11u);
  test.Stop();
}

TEST_F(VirtualMicrophoneTest, LevelsArriveOnTheTestsQueue) {
  addMic("mic", true);
  std::mutex mutex;
  std::vector<std::string> queues;
  MicrophoneTest test;
  test.SetVolumeCallback([&](int) {
    std::lock_guard<std::mutex> lock(mutex);
    queues.push_back(platform::dispatch::currentQueueLabel());
  });
  ASSERT_EQ(test.Start(0, 0, 0), 0);
  settle(test);
  oneReport(test);
  test.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(queues,
            (std::vector<std::string>{"com.mervo.mac.microphone.test.queue", "com.mervo.mac.microphone.test.queue"}));
}

TEST_F(VirtualMicrophoneTest, LevelOfTheInput) {
  struct Row {
    const char* name;
    std::optional<double> rmsDb;  // none: silence
    int level;
  };
  const Row rows[] = {
      {"SilenceIsZero", std::nullopt, 0},
      {"MinusTwenty", -20.0, 87},
      {"MinusSixty", -60.0, 42},
      {"FullScaleSineIsTheTop", -3.0103, 100},
  };
  const pa::AudioObjectID mic = addMic("mic", true);
  MicrophoneTest test;
  LevelLog log;
  ASSERT_NO_FATAL_FAILURE(startReporting(test, log));
  for (const Row& row : rows) {
    if (row.rmsDb) {
      playSine(mic, *row.rmsDb);
    } else {
      backend_->setInputSilence(mic);
    }
    log.clear();
    oneReport(test);
    EXPECT_EQ(log.levels(), std::vector<int>{row.level}) << row.name;
  }
  test.Stop();
}

TEST_F(VirtualMicrophoneTest, RecordsTheCaptureUnitsMicrophoneNotTheDefault) {
  const pa::AudioObjectID a = addMic("mic-a", true);
  const pa::AudioObjectID b = addMic("mic-b");
  playSine(a, -60);
  playSine(b, -20);
  NqMacAudioCapture::sharedInstance()->setAudioDeviceId("mic-b");
  ASSERT_EQ(NqMacAudioCapture::sharedInstance()->getAudioDeviceId(), "mic-b");
  LevelLog log;
  MicrophoneTest test;
  ASSERT_NO_FATAL_FAILURE(startReporting(test, log));
  oneReport(test);
  EXPECT_EQ(log.levels().back(), 87);

  // The call moving to another microphone leaves the running test where it is.
  NqMacAudioCapture::sharedInstance()->setAudioDeviceId("mic-a");
  ASSERT_EQ(NqMacAudioCapture::sharedInstance()->getAudioDeviceId(), "mic-a");
  oneReport(test);
  EXPECT_EQ(log.levels().back(), 87);
  test.Stop();

  // The next test records from where the call is now.
  log.clear();
  ASSERT_EQ(test.Start(0, 0, 0), 0);
  settle(test);
  oneReport(test);
  EXPECT_EQ(log.levels().back(), 42);
  test.Stop();
}

TEST_F(VirtualMicrophoneTest, ReplacingOrRemovingTheCallbackRedirectsTheReports) {
  const pa::AudioObjectID mic = addMic("mic", true);
  playSine(mic, -20);
  LevelLog first;
  LevelLog second;
  MicrophoneTest test;
  ASSERT_NO_FATAL_FAILURE(startReporting(test, first));
  oneReport(test);
  test.SetVolumeCallback(second.callback());
  oneReport(test);
  oneReport(test);
  EXPECT_EQ(first.levels(), (std::vector<int>{0, 87}));
  EXPECT_EQ(second.levels(), (std::vector<int>{87, 87}));

  // Removed: no more reports reach anyone, and the recording goes on.
  test.SetVolumeCallback(nullptr);
  const auto size = fs::file_size(file_);
  oneReport(test);
  oneReport(test);
  EXPECT_EQ(second.levels().size(), 2u);
  EXPECT_GT(fs::file_size(file_), size);
  test.SetVolumeCallback(second.callback());
  oneReport(test);
  EXPECT_EQ(second.levels().size(), 3u);
  test.Stop();
}

TEST_F(VirtualMicrophoneTest, NoReportAfterStopOrDestruction) {
  const pa::AudioObjectID mic = addMic("mic", true);
  playSine(mic, -20);
  LevelLog log;
  {
    MicrophoneTest test;
    ASSERT_NO_FATAL_FAILURE(startReporting(test, log));
    oneReport(test);
    test.Stop();
    const size_t afterStop = log.levels().size();
    oneReport(test);
    EXPECT_EQ(log.levels().size(), afterStop);
    ASSERT_EQ(test.Start(0, 0, 0), 0);
    settle(test);
  }
  const size_t afterDestruction = log.levels().size();
  backend_->stepIo(10);
  clock_->advance(std::chrono::seconds(1));
  platform::dispatch::globalQueue()->sync([] {});
  EXPECT_EQ(log.levels().size(), afterDestruction);
}

// ---------------------------------------------------------------------------
// Volume of the capture unit's device.

TEST_F(VirtualMicrophoneTest, VolumeOfTheCaptureUnitsDevice) {
  addMic("mic-a", true);
  const pa::AudioObjectID b = addMic("mic-b");
  NqMacAudioCapture::sharedInstance()->setAudioDeviceId("mic-b");
  ASSERT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), b);
  MediaLogCapture logs(kLogInfo);
  MicrophoneTest test;

  test.SetMicVolume(75);
  EXPECT_EQ(backend_->volume(b, pa::kAudioObjectPropertyScopeInput, 0), std::optional<pa::Float32>(0.75f));
  const std::string setLine = "[Mac] SetMicVolume AudioDevice:" + std::to_string(b) + " volume:75";
  EXPECT_EQ(MediaLogCapture::matching(setLine).size(), 1u) << setLine;

  struct Row {
    const char* name;
    float scalar;
    int volume;
  };
  const Row rows[] = {
      {"ThirdReadsBackAs33", 0.333f, 33},
      {"HalfStepRoundsUp", 0.425f, 43},
      {"Full", 1.0f, 100},
      {"Muted", 0.0f, 0},
  };
  for (const Row& row : rows) {
    backend_->setVolume(b, pa::kAudioObjectPropertyScopeInput, 0, row.scalar);
    MediaLogCapture::clear();
    EXPECT_EQ(test.GetMicVolume(), row.volume) << row.name;
    const std::string getLine =
        "[Mac] GetMicVolume AudioDevice:" + std::to_string(b) + " volume:" + std::to_string(row.volume);
    EXPECT_EQ(MediaLogCapture::matching(getLine).size(), 1u) << row.name << ": " << getLine;
  }
}

TEST_F(VirtualMicrophoneTest, WithoutACaptureDeviceTheVolumeIsUnreadable) {
  backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
  MediaLogCapture logs(kLogInfo);
  MicrophoneTest test;
  EXPECT_EQ(test.GetMicVolume(), 10000);
  EXPECT_TRUE(MediaLogCapture::matching("GetMicVolume AudioDevice").empty()) << "no line of its own";
  test.SetMicVolume(75);
  EXPECT_FALSE(MediaLogCapture::matching("kAudioObjectUnknown").empty());
  EXPECT_EQ(MediaLogCapture::matching("[Mac] SetMicVolume AudioDevice:0 volume:75").size(), 1u);
}

}  // namespace
}  // namespace mervo
