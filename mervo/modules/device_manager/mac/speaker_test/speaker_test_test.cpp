#include "mervo/modules/device_manager/mac/speaker_test.h"

#include "mervo/modules/device_manager/mac/device_test_level.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/file/test_wav.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;
namespace pd = platform::dispatch;
using std::chrono::milliseconds;

constexpr int kRate = 48000;
// Only against a hang: the first report is posted by the timer thread.
constexpr auto kHangGuard = std::chrono::seconds(30);

// Level reports as they reach the test's callback.
class Levels {
 public:
  SpeakerTest::VolumeCallback callback() {
    return [this](int level) {
      std::lock_guard<std::mutex> lock(mutex_);
      levels_.push_back(level);
      changed_.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return levels_.size() >= count; });
  }
  std::vector<int> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }
  size_t size() { return all().size(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> levels_;
};

class SpeakerTestTest : public ::testing::Test {
 protected:
  static constexpr const char* kSpeakerUid = "speaker-uid-1";

  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    auto spec = pa::VirtualDeviceSpec::speaker(kSpeakerUid, "Built-in Speaker");
    spec.output.mainVolume = 1.0f;
    speaker_ = backend_->addDevice(spec);
    backend_->setDefaultDevice(false, speaker_);
    dir_ = fs::temp_directory_path() / ("speaker_test_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    sine_ = dir_ / "sine -20 dBFS.wav";
    ASSERT_TRUE(pa::testing::writeFloatWav(sine_, pa::testing::sineSamples(1000, -20, kRate, 1, kRate), 1, kRate));
  }
  void TearDown() override {
    test_.reset();
    NqMacAudioPlayer::destroySharedIntance();
    scoped_.reset();
    fs::remove_all(dir_);
  }

  // Moves the manual clock one level period and waits for the report it posts.
  void step() {
    clock_->advance(NqMacSpeakerTester::kLevelInterval);
    test_->tester()->taskQueue()->sync([] {});
  }

  std::shared_ptr<pd::ManualClock> clock_ = std::make_shared<pd::ManualClock>();
  pd::ScopedClock installed_{clock_};
  testing::MediaLogCapture logs_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID speaker_ = 0;
  fs::path dir_;
  fs::path sine_;
  std::unique_ptr<SpeakerTest> test_ = std::make_unique<SpeakerTest>();
  Levels levels_;
};

// The formula of both device tests; the microphone test's input levels prove
// that it uses it too.
TEST(DeviceTestLevelTest, LevelOfAveragePower) {
  struct Row {
    const char* proves;
    float power;
    int level;
  };
  const Row rows[] = {
      {"0 dB is clamped to 100", 0.0f, 100},
      {"-10 dB already reaches 100", -10.0f, 100},
      {"-20 dB", -20.0f, 87},
      {"-40 dB", -40.0f, 57},
      {"-60 dB", -60.0f, 42},
      {"-80 dB", -80.0f, 30},
      {"-120 dB", -120.0f, 5},
      {"-150 dB is below 1 and becomes 0", -150.0f, 0},
      {"-155 dB is below 1 and becomes 0", -155.0f, 0},
      {"silence, -160 dB", -160.0f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    EXPECT_EQ(deviceTestLevel(row.power), row.level);
  }
}

TEST_F(SpeakerTestTest, ReportsTenLevelsASecondOfThePlayingFile) {
  test_->SetVolumeCallback(levels_.callback());
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  EXPECT_EQ(test_->state(), SpeakerTest::kStateRunning);
  ASSERT_TRUE(levels_.waitFor(1)) << "the first report comes at once";
  EXPECT_EQ(levels_.all()[0], 0) << "nothing was played before it";

  clock_->advance(milliseconds(99));
  test_->tester()->taskQueue()->sync([] {});
  EXPECT_EQ(levels_.size(), 1u);
  clock_->advance(milliseconds(1));
  test_->tester()->taskQueue()->sync([] {});
  EXPECT_EQ(levels_.size(), 2u);

  for (int i = 0; i < 10; ++i) {
    backend_->stepIo(10);
    step();
  }
  const std::vector<int> levels = levels_.all();
  ASSERT_EQ(levels.size(), 12u) << "ten reports in one second";
  for (size_t i = 2; i < levels.size(); ++i) EXPECT_EQ(levels[i], 87) << "report " << i;
  EXPECT_GT(backend_->played(speaker_).frames(), 0u);
}

TEST_F(SpeakerTestTest, LevelOfThePlayedFile) {
  struct Row {
    const char* proves;
    std::vector<float> samples;
    int level;
  };
  const Row rows[] = {
      {"a silent file gives 0", std::vector<float>(kRate, 0.0f), 0},
      {"a full-scale sine gives 100", pa::testing::sineSamples(1000, -3.0103, kRate, 1, kRate), 100},
      {"a -60 dBFS sine gives 42", pa::testing::sineSamples(1000, -60, kRate, 1, kRate), 42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    const fs::path file = dir_ / "level.wav";
    ASSERT_TRUE(pa::testing::writeFloatWav(file, row.samples, 1, kRate));
    Levels levels;
    test_->SetVolumeCallback(levels.callback());
    ASSERT_EQ(test_->StartSpeakerDeviceTest(file.c_str(), 0, 0), 0);
    ASSERT_TRUE(levels.waitFor(1));
    backend_->stepIo(10);
    step();
    EXPECT_EQ(levels.all().back(), row.level);
    EXPECT_EQ(test_->Stop(), 0);
  }
}

TEST_F(SpeakerTestTest, LevelsArriveOnTheTestsQueue) {
  std::mutex mutex;
  std::vector<std::string> queues;
  test_->SetVolumeCallback([&](int level) {
    levels_.callback()(level);
    std::lock_guard<std::mutex> lock(mutex);
    queues.push_back(pd::currentQueueLabel());
  });
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  ASSERT_TRUE(levels_.waitFor(1));
  backend_->stepIo(10);
  step();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(queues, (std::vector<std::string>{"com.mervo.mac.speaker.test.queue", "com.mervo.mac.speaker.test.queue"}));
}

TEST_F(SpeakerTestTest, StartingTwiceFailsAndTheFirstTestGoesOn) {
  test_->SetVolumeCallback(levels_.callback());
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  const auto player = test_->tester()->avplayer();
  EXPECT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), -1);
  EXPECT_EQ(test_->state(), SpeakerTest::kStateRunning);
  EXPECT_EQ(test_->tester()->avplayer(), player) << "no new player was made";
  EXPECT_TRUE(player->isPlaying());
  ASSERT_TRUE(levels_.waitFor(1));
  backend_->stepIo(10);
  step();
  EXPECT_EQ(levels_.all().back(), 87);
}

TEST_F(SpeakerTestTest, StopEndsTheTestAndAStopWithoutOneFails) {
  EXPECT_EQ(test_->Stop(), -1) << "no test runs";
  test_->SetVolumeCallback(levels_.callback());
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  ASSERT_TRUE(levels_.waitFor(1));
  EXPECT_EQ(test_->Stop(), 0);
  EXPECT_EQ(test_->state(), SpeakerTest::kStateIdle);
  EXPECT_FALSE(test_->tester()->avplayer()->isPlaying());
  const size_t reports = levels_.size();
  step();
  EXPECT_EQ(levels_.size(), reports) << "no report after the stop";
  EXPECT_EQ(test_->Stop(), -1);
  EXPECT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0) << "a stopped test starts again";
}

TEST_F(SpeakerTestTest, PathsThatMakeNoTextCountAsEmpty) {
  struct Row {
    const char* proves;
    const char* path;
  };
  const Row rows[] = {
      {"no path", nullptr},
      {"an empty path", ""},
      {"bytes that are no UTF-8", "/tmp/\xff\xfe.wav"},
      {"a cut multi-byte sequence", "/tmp/test\xe2\x82"},
      {"an overlong slash", "/tmp/\xc0\xaf.wav"},
      {"an encoded surrogate", "/tmp/\xed\xa0\x80.wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    testing::MediaLogCapture::clear();
    EXPECT_EQ(test_->StartSpeakerDeviceTest(row.path, 0, 0), -1);
    EXPECT_EQ(test_->state(), SpeakerTest::kStateIdle);
    const auto lines = testing::MediaLogCapture::matching("StartSpeakerDeviceTest path length == 0");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogError);
  }
}

TEST_F(SpeakerTestTest, AFileThatCannotPlayFailsWithThePlayersError) {
  const fs::path missing = dir_ / "missing.mp3";
  EXPECT_EQ(test_->StartSpeakerDeviceTest(missing.c_str(), 0, 0), -1);
  EXPECT_EQ(test_->state(), SpeakerTest::kStateIdle);
  EXPECT_EQ(test_->tester()->avplayer(), nullptr);
  const auto lines = testing::MediaLogCapture::matching("StartSpeakerDeviceTest The file could not be opened");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
}

TEST_F(SpeakerTestTest, PathsWithSpacesAndPercentSignsArePlayed) {
  const fs::path odd = dir_ / "my sounds%20and more" / "test 100%.wav";
  fs::create_directories(odd.parent_path());
  fs::copy_file(sine_, odd);
  ASSERT_EQ(test_->StartSpeakerDeviceTest(odd.c_str(), 0, 0), 0);
  backend_->stepIo(2);
  EXPECT_GT(backend_->played(speaker_).frames(), 0u);
}

TEST_F(SpeakerTestTest, PlaybackThatDoesNotStartFailsAndStaysIdle) {
  struct Row {
    const char* proves;
    bool noOutputDevice;
  };
  const Row rows[] = {
      {"the output unit refuses to start", false},
      {"there is no output device", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    SpeakerTest test;
    Levels levels;
    test.SetVolumeCallback(levels.callback());
    if (row.noOutputDevice) {
      backend_->removeDevice(speaker_);
    } else {
      pa::VirtualFailure failure;
      failure.kind = pa::HalCallKind::AudioOutputUnitStart;
      backend_->injectFailure(failure);
    }
    EXPECT_EQ(test.StartSpeakerDeviceTest(sine_.c_str(), 0, 0), -1);
    EXPECT_EQ(test.state(), SpeakerTest::kStateIdle);
    EXPECT_FALSE(test.tester()->running());
    clock_->advance(NqMacSpeakerTester::kLevelInterval);
    test.tester()->taskQueue()->sync([] {});
    EXPECT_EQ(levels.size(), 0u) << "no level timer runs";
    EXPECT_EQ(test.Stop(), -1);
    backend_->clearFailures();
  }
}

TEST_F(SpeakerTestTest, PlaysOnTheSpeakerThePlayoutUnitUses) {
  const pa::AudioObjectID headset = backend_->addDevice(pa::VirtualDeviceSpec::speaker("headset-uid", "Headset"));
  NqMacAudioPlayer::sharedInstance()->setAudioDeviceId("headset-uid");
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  EXPECT_EQ(test_->tester()->avplayer()->playingDeviceId(), headset);
  backend_->stepIo(2);
  EXPECT_GT(backend_->played(headset).frames(), 0u);
  EXPECT_EQ(backend_->played(speaker_).frames(), 0u) << "not on the system default";
}

TEST_F(SpeakerTestTest, RemovingTheCallbackStopsReportsWhileTheFileKeepsPlaying) {
  test_->SetVolumeCallback(levels_.callback());
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  ASSERT_TRUE(levels_.waitFor(1));
  test_->SetVolumeCallback(nullptr);
  backend_->clearPlayed(speaker_);
  for (int i = 0; i < 5; ++i) {
    backend_->stepIo(10);
    step();
  }
  EXPECT_EQ(levels_.size(), 1u);
  EXPECT_TRUE(test_->tester()->avplayer()->isPlaying());
  const pa::VirtualRecording played = backend_->played(speaker_);
  ASSERT_GT(played.frames(), 0u);
  float peak = 0;
  for (float v : played.samples) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.1f) << "the sine is still heard";

  Levels again;
  test_->SetVolumeCallback(again.callback());
  step();
  EXPECT_EQ(again.size(), 1u) << "a new callback gets the next report";
}

TEST_F(SpeakerTestTest, VolumeOfTheSpeakerInUse) {
  testing::MediaLogCapture::clear();
  test_->SetSpeakerVolume(50);
  EXPECT_EQ(backend_->volume(speaker_, pa::kAudioDevicePropertyScopeOutput, 0), 0.5f);
  const std::string id = std::to_string(speaker_);
  EXPECT_EQ(testing::MediaLogCapture::matching("[Mac] SetSpeakerVolume deviceId:" + id + " volume:50").size(), 1u);

  backend_->setVolume(speaker_, pa::kAudioDevicePropertyScopeOutput, 0, 0.425f);
  EXPECT_EQ(test_->GetSpeakerVolume(), 43);
  const auto read = testing::MediaLogCapture::matching("[Mac] GetSpeakerVolume deviceId:" + id + " volume:43");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].level, kLogInfo);
}

TEST_F(SpeakerTestTest, VolumeWithoutADeviceInUse) {
  backend_->removeDevice(speaker_);
  NqMacAudioPlayer::destroySharedIntance();
  ASSERT_EQ(NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId(), 0u);
  testing::MediaLogCapture::clear();
  test_->SetSpeakerVolume(50);
  EXPECT_FALSE(testing::MediaLogCapture::matching("kAudioObjectUnknown").empty());
  EXPECT_EQ(test_->GetSpeakerVolume(), 10000);
  const auto lines = testing::MediaLogCapture::matching("[Mac] GetSpeakerVolume deviceId:0 volume:10000");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
}

TEST_F(SpeakerTestTest, DestroyingARunningTestStopsPlaybackAndReports) {
  test_->SetVolumeCallback(levels_.callback());
  ASSERT_EQ(test_->StartSpeakerDeviceTest(sine_.c_str(), 0, 0), 0);
  ASSERT_TRUE(levels_.waitFor(1));
  const auto player = test_->tester()->avplayer();
  test_.reset();
  EXPECT_FALSE(player->isPlaying());
  const size_t reports = levels_.size();
  clock_->advance(std::chrono::seconds(1));
  pd::createSerialQueue("drain")->sync([] {});
  EXPECT_EQ(levels_.size(), reports);
}

}  // namespace
}  // namespace mervo
