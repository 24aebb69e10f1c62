/*
 * Puts a virtual audio backend in place for the length of a test, so the shared player runs
 * without hardware and the test decides when cycles happen. SetUp() installs the backend before a
 * test can touch the player, and TearDown() undoes this in reverse. DeviceErrors can be handed
 * over as the callback to collect reported errors.
 */
#pragma once

// Test support: the shared player on a virtual audio backend whose I/O
// cycles the test steps, with one speaker as the default output.

#include "mervo/modules/media_source/source_callback.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace testing {

// Keeps device errors and ignores the other events; the mutex allows reports from a thread other
// than the one reading.
class DeviceErrors : public SourceCallBack {
 public:
  void OnScreenCaptureStarted() override {}
  void OnScreenCapturePaused(int32_t) override {}
  void OnScreenCaptureResumed(int32_t) override {}
  void OnScreenCaptureStoped(int32_t) override {}
  void OnFirstLocalVideoFrame(int32_t, int32_t) override {}
  void OnFirstLocalScreenFrame(int32_t, int32_t) override {}
  void OnDeviceError(int32_t code, const char* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null message is stored as empty text, since a std::string must not be built from null.
    errors_.emplace_back(code, message ? message : "");
  }
  std::vector<std::pair<int32_t, std::string>> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> errors_;
};

class VirtualSpeakerTest : public ::testing::Test {
 protected:
  static constexpr const char* kSpeakerUid = "speaker-uid-1";

  void SetUp() override {
    backend_ = platform::audio::VirtualBackend::create();
    backend_->setPacing(platform::audio::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<platform::audio::ScopedBackend>(backend_);
    speaker_ = backend_->addDevice(platform::audio::VirtualDeviceSpec::speaker(kSpeakerUid, "Built-in Speaker"));
    backend_->setDefaultDevice(false, speaker_);
  }
  void TearDown() override {
    // The shared player goes first, while the backend it was using is still installed.
    NqMacAudioPlayer::destroySharedIntance();
    scoped_.reset();
  }

  std::shared_ptr<platform::audio::VirtualBackend> backend_;
  std::unique_ptr<platform::audio::ScopedBackend> scoped_;
  platform::audio::AudioObjectID speaker_ = 0;
};

}  // namespace testing
}  // namespace mervo
