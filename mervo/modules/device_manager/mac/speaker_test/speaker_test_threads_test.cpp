// Level reports on the test's queue against callback replacement and
// destruction on another thread (run under ThreadSanitizer too).
#include "mervo/modules/device_manager/mac/speaker_test.h"

#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/file/test_wav.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace mervo {
namespace speaker_test_threads_test {

namespace fs = std::filesystem;
namespace pa = platform::audio;
namespace pd = platform::dispatch;

// Sample rate of the tone file; the tone lasts kRate / 2 samples, half a second.
constexpr int kRate = 48000;
constexpr int kTicks = 300;
// Replacements go on while the ticker runs; the cap is against a hang.
constexpr int kMaxReplacements = 1000000;
// Round r lets r queue syncs pass before the SpeakerTest is destroyed, so the 30 rounds aim at 30
// different moments.
constexpr int kLifetimes = 30;

class SpeakerTestThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    speaker_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("speaker-uid-1", "Built-in Speaker"));
    backend_->setDefaultDevice(false, speaker_);
    dir_ = fs::temp_directory_path() / ("speaker_test_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "tone.wav";
    // A failed write ends SetUp at once, and gtest then skips the test body.
    ASSERT_TRUE(pa::testing::writeFloatWav(file_, pa::testing::sineSamples(440, -20, kRate, 1, kRate / 2), 1, kRate));
  }
  void TearDown() override {
    // The shared player goes first, while the virtual backend is still installed, and the files go
    // last.
    NqMacAudioPlayer::destroySharedIntance();
    scoped_.reset();
    fs::remove_all(dir_);
  }

  // Level periods and I/O cycles, from a thread of its own.
  std::thread ticker(std::atomic<bool>* stop, std::atomic<bool>* done = nullptr) {
    // The thread holds this and both pointers, so the caller must join it before the flags leave
    // scope; destroying a joinable std::thread would also end the program.
    return std::thread([this, stop, done] {
      for (int i = 0; i < kTicks && !stop->load(); ++i) {
        backend_->stepIo(1);
        clock_->advance(NqMacSpeakerTester::kLevelInterval);
      }
      if (done) done->store(true);
    });
  }

  std::shared_ptr<pd::ManualClock> clock_ = std::make_shared<pd::ManualClock>();
  pd::ScopedClock installed_{clock_};
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID speaker_ = 0;
  fs::path dir_;
  fs::path file_;
};

TEST_F(SpeakerTestThreadsTest, ReportsWhileTheCallbackIsReplaced) {
  SpeakerTest test;
  auto calls = std::make_shared<std::atomic<int>>(0);
  ASSERT_EQ(test.StartSpeakerDeviceTest(file_.c_str(), 0, 0), 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread tick = ticker(&stop, &done);
  for (int i = 0; i < kMaxReplacements && !done.load(); ++i) {
    // Each callback owns what it touches, as a caller's would.
    auto mine = std::make_shared<int>(i);
    // Captured by value: a report running on a callback already destroyed would read *mine from
    // freed memory, which a sanitizer shows.
    test.SetVolumeCallback([calls, mine](int level) {
      EXPECT_GE(level, 0);
      EXPECT_LE(level, 100);
      EXPECT_GE(*mine, 0);
      calls->fetch_add(1);
    });
    // Rounds 0, 3, 6 and so on also remove the callback, so a report may meet an empty one as well
    // as a changed one.
    if (i % 3 == 0) test.SetVolumeCallback(nullptr);
  }
  stop = true;
  tick.join();
  test.SetVolumeCallback(nullptr);
  // The report in flight at the removal, if any, has finished after this.
  test.tester()->taskQueue()->sync([] {});
  const int before = calls->load();
  clock_->advance(NqMacSpeakerTester::kLevelInterval);
  test.tester()->taskQueue()->sync([] {});
  EXPECT_EQ(calls->load(), before);
  EXPECT_EQ(test.Stop(), 0);
}

TEST_F(SpeakerTestThreadsTest, NoReportAfterDestruction) {
  // Declared outside the loop, as the callbacks hold them by reference and a late one must still
  // find them alive.
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
  for (int round = 0; round < kLifetimes; ++round) {
    auto test = std::make_unique<SpeakerTest>();
    // The callback shares ownership of the flag, so a report arriving after the round could still
    // read it.
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    test->SetVolumeCallback([destroyed, &late, &calls](int) {
      calls.fetch_add(1);
      if (destroyed->load()) late.fetch_add(1);
    });
    ASSERT_EQ(test->StartSpeakerDeviceTest(file_.c_str(), 0, 0), 0);
    std::atomic<bool> stop{false};
    std::thread tick = ticker(&stop);
    for (int i = 0; i < round; ++i) test->tester()->taskQueue()->sync([] {});
    test.reset();
    // Set only once the destructor has returned, so a report that finishes during destruction does
    // not count as late.
    destroyed->store(true);
    stop = true;
    tick.join();
    // A level timer that outlived its owner would fire here.
    clock_->advance(NqMacSpeakerTester::kLevelInterval);
  }
  EXPECT_EQ(late.load(), 0);
  // Without a single report the check above would pass with nothing tested.
  EXPECT_GT(calls.load(), 0);
}

}  // namespace speaker_test_threads_test
}  // namespace mervo
