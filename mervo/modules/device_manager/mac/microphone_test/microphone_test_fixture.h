#pragma once

// Test support of the microphone test: a virtual audio backend whose I/O the
// test steps, a manual clock for the level timer, and a runtime folder of the
// test's own, so the recording's place is known and private to the test.

#include "mervo/modules/device_manager/mac/nq_mac_microphone_tester.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mervo {
namespace testing {

using testsupport::ScopedEnvironment;

// Every level that reached a callback, in order.
class LevelLog {
 public:
  MicrophoneTest::VolumeCallback callback() {
    return [this](int level) {
      std::lock_guard<std::mutex> lock(mutex_);
      levels_.push_back(level);
    };
  }
  std::vector<int> levels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    levels_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> levels_;
};

inline int fileMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

class VirtualMicrophoneTest : public ::testing::Test {
 protected:
  static constexpr platform::audio::UInt32 kCycleFrames = 480;  // 10 ms at 48 kHz
  static constexpr int kCyclesPerReport = 10;

  void SetUp() override {
    char pattern[] = "/tmp/microphone-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    environment_ = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", runtime_.string());
    folder_ = runtime_ / "mervosdk";
    file_ = folder_ / "record00.aac";
    backend_ = platform::audio::VirtualBackend::create();
    backend_->setPacing(platform::audio::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<platform::audio::ScopedBackend>(backend_);
    clock_ = std::make_shared<platform::dispatch::ManualClock>();
    scopedClock_ = std::make_unique<platform::dispatch::ScopedClock>(clock_);
  }
  void TearDown() override {
    NqMacAudioCapture::destroySharedIntance();
    scopedClock_.reset();
    scoped_.reset();
    environment_.reset();
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
  }

  platform::audio::AudioObjectID addMic(const std::string& uid, bool makeDefault = false,
                                        platform::audio::UInt32 channels = 1) {
    auto spec = platform::audio::VirtualDeviceSpec::microphone(uid, uid, channels, 48000,
                                                               platform::audio::kAudioDeviceTransportTypeUSB);
    spec.bufferFrameSize = kCycleFrames;
    const platform::audio::AudioObjectID id = backend_->addDevice(spec);
    if (makeDefault) backend_->setDefaultDevice(true, id);
    return id;
  }

  // A sine of that RMS level (the backend's level is the peak).
  void playSine(platform::audio::AudioObjectID mic, double rmsDb) {
    backend_->setInputSine(mic, 1000, rmsDb + 3.0103);
  }

  // The at-once report of a start has been posted once this returns.
  void settle(MicrophoneTest& test) {
    clock_->advance(std::chrono::milliseconds(0));
    test.WaitForLevelReports();
  }

  // Started with its levels going to `log`, the at-once report posted.
  void startReporting(MicrophoneTest& test, LevelLog& log) {
    test.SetVolumeCallback(log.callback());
    ASSERT_EQ(test.Start(0, 0, 0), 0);
    settle(test);
  }

  // 100 ms of input, then the report that follows it.
  void oneReport(MicrophoneTest& test) {
    backend_->stepIo(kCyclesPerReport);
    clock_->advance(NqMacMicrophoneTester::kLevelInterval);
    test.WaitForLevelReports();
  }

  std::filesystem::path runtime_;
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::unique_ptr<ScopedEnvironment> environment_;
  std::shared_ptr<platform::audio::VirtualBackend> backend_;
  std::unique_ptr<platform::audio::ScopedBackend> scoped_;
  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  std::unique_ptr<platform::dispatch::ScopedClock> scopedClock_;
};

}  // namespace testing
}  // namespace mervo
