#pragma once

// Test support: the macOS audio layer on a virtual backend under a manual
// clock, with the loopback capture, the capture and player units and the
// device adapter reset around each test.

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace mervo {
namespace testing {

// The capture and player units go, the loopback capture and the device
// adapter start over.
inline void resetAudioUnits() {
  NqMacAudioCapture::destroySharedIntance();
  NqMacAudioPlayer::destroySharedIntance();
  MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
  NqMacAudioDeviceAdapte::resetForTesting();
}

// Public members: table rows of derived fixtures act on them. A derived
// TearDown drops what it made on the layer (observer, sources) first.
class AudioLayerTest : public ::testing::Test {
 public:
  void SetUp() override {
    scopedClock_ = std::make_unique<platform::dispatch::ScopedClock>(clock_);
    backend_ = platform::audio::VirtualBackend::create();
    backend_->setPacing(platform::audio::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<platform::audio::ScopedBackend>(backend_);
    loopback()->ResetForTesting();
    std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
    NqMacAudioDeviceAdapte::resetForTesting();
  }
  void TearDown() override {
    if (loopback()->running()) loopback()->Stop();
    loopback()->ResetForTesting();
    std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
    NqMacAudioCapture::destroySharedIntance();
    NqMacAudioPlayer::destroySharedIntance();
    NqMacAudioDeviceAdapte::resetForTesting();
    platform::audio::AudioHardwareFlushListeners();
    scoped_.reset();
    scopedClock_.reset();
  }

  // The built-in microphone and speaker, both the defaults.
  void addBuiltinDevices() {
    builtinMic_ =
        backend_->addDevice(platform::audio::VirtualDeviceSpec::microphone("builtin-mic", "Built-in Microphone"));
    builtinSpk_ = backend_->addDevice(platform::audio::VirtualDeviceSpec::speaker("builtin-spk", "Built-in Speaker"));
    backend_->setDefaultDevice(true, builtinMic_);
    backend_->setDefaultDevice(false, builtinSpk_);
  }
  platform::audio::AudioObjectID addUsbMic(const std::string& uid) {
    return backend_->addDevice(platform::audio::VirtualDeviceSpec::microphone(
        uid, uid, 1, 48000, platform::audio::kAudioDeviceTransportTypeUSB));
  }
  platform::audio::AudioObjectID addUsbSpeaker(const std::string& uid) {
    return backend_->addDevice(
        platform::audio::VirtualDeviceSpec::speaker(uid, uid, 2, 48000, platform::audio::kAudioDeviceTransportTypeUSB));
  }
  // The loopback capture's virtual device, listed but not looping back.
  platform::audio::AudioObjectID addVirtual() {
    platform::audio::VirtualDeviceSpec spec = platform::audio::VirtualDeviceSpec::loopbackDevice(
        MacLoopbackAudioCapture::kDefaultVirtualDeviceUid, "Loopback");
    spec.loopback = false;
    return backend_->addDevice(spec);
  }

  // The listener calls of every change made so far have run.
  static void settle() { platform::audio::AudioHardwareFlushListeners(); }
  static MacLoopbackAudioCapture* loopback() { return MacLoopbackAudioCapture::GetInstance(); }
  static std::shared_ptr<NqMacAudioCapture> capture() { return NqMacAudioCapture::sharedInstance(); }
  static std::shared_ptr<NqMacAudioPlayer> player() { return NqMacAudioPlayer::sharedInstance(); }

  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  std::unique_ptr<platform::dispatch::ScopedClock> scopedClock_;
  std::shared_ptr<platform::audio::VirtualBackend> backend_;
  std::unique_ptr<platform::audio::ScopedBackend> scoped_;
  platform::audio::AudioObjectID builtinMic_ = 0;
  platform::audio::AudioObjectID builtinSpk_ = 0;
};

}  // namespace testing
}  // namespace mervo
