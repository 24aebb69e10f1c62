// Reports from the camera layer's notifications (run on the main queue) and
// from the audio device observer's listener and notification threads keep
// coming while a reporter is destroyed on another thread: none reaches its
// callback once the destructor has returned.
#include "mervo/modules/device_manager/mac/audio_detection.h"
#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/device_manager/mac/camera_detection.h"
#include "mervo/modules/device_manager/mac/device_detection_recorder.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pd = platform::dispatch;
using testing::DetectionRecorder;

constexpr int kRounds = 12;
// Reports that must have arrived before the reporter goes, so it goes while
// more are on their way.
constexpr size_t kReportsBeforeDestruction = 3;

void waitForReports(const DetectionRecorder& recorder, size_t count) {
  while (recorder.count() < count) std::this_thread::yield();
}

class CameraDetectionThreadsTest : public testing::VirtualCameraTest {};

TEST_F(CameraDetectionThreadsTest, QueuedCameraReportsNeverReachADestroyedReporter) {
  // The first thread to post makes the main queue's receiver, and its hand-over
  // to the main thread goes through Qt's locks, which ThreadSanitizer cannot
  // see: let the main thread make it before the plugger posts.
  pd::mainQueue()->async([] {});
  pd::runMainQueueUntilIdle();
  addCamera("cam-a");
  for (int round = 0; round < kRounds; ++round) {
    DetectionRecorder recorder;
    auto detection = std::make_unique<CameraDetection>();
    detection->SetDeviceCallback(&recorder);
    std::atomic<bool> stop{false};
    std::atomic<bool> destroyed{false};
    std::thread plugger([&] {
      while (!stop.load()) {
        addCamera("cam-hot");
        backend_->removeCamera("cam-hot");
      }
    });
    std::thread destroyer([&] {
      waitForReports(recorder, kReportsBeforeDestruction);
      detection.reset();
      recorder.close();
      destroyed.store(true);
    });
    // The main queue runs the reports while the destroyer waits for them.
    while (!destroyed.load()) QCoreApplication::sendPostedEvents(nullptr, 0);
    stop.store(true);
    plugger.join();
    destroyer.join();
    pd::runMainQueueUntilIdle();
    EXPECT_EQ(recorder.late(), 0u) << "round " << round;
    EXPECT_GE(recorder.count(), kReportsBeforeDestruction);
  }
}

class AudioDetectionThreadsTest : public testing::AudioLayerTest {
 protected:
  void SetUp() override {
    AudioLayerTest::SetUp();
    mic_ = backend_->addDevice(pa::VirtualDeviceSpec::microphone("builtin-mic", "Built-in Microphone"));
    const pa::AudioObjectID speaker =
        backend_->addDevice(pa::VirtualDeviceSpec::speaker("builtin-spk", "Built-in Speaker"));
    backend_->setDefaultDevice(true, mic_);
    backend_->setDefaultDevice(false, speaker);
  }
  pa::AudioObjectID mic_ = 0;
};

TEST_F(AudioDetectionThreadsTest, ListenerAndNotificationReportsNeverReachADestroyedReporter) {
  for (int round = 0; round < kRounds; ++round) {
    DetectionRecorder first;
    DetectionRecorder second;
    auto detection = std::make_unique<AudioDetection>();
    detection->SetDeviceCallback(&first);
    std::atomic<bool> stop{false};
    std::thread plugger([&] {
      while (!stop.load()) {
        const pa::AudioObjectID mic = backend_->addDevice(
            pa::VirtualDeviceSpec::microphone("usb-mic", "USB", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
        const pa::AudioObjectID speaker = backend_->addDevice(
            pa::VirtualDeviceSpec::speaker("usb-spk", "USB", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
        backend_->setDefaultDevice(false, speaker);
        backend_->removeDevice(mic);
        backend_->removeDevice(speaker);
      }
    });
    std::thread poster([&] {
      while (!stop.load()) {
        platform::foundation::NotificationCenter::defaultCenter().post(
            kMervoMacAudioActiveNotification, nlohmann::json{{"audio_type", 0}, {"deviceId", "builtin-mic"}});
      }
    });
    std::thread volume([&] {
      float level = 0.1f;
      while (!stop.load()) {
        backend_->setVolume(mic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain, level);
        level = level > 0.8f ? 0.1f : level + 0.1f;
      }
    });
    waitForReports(first, kReportsBeforeDestruction);
    // A new callback while reports run: each report goes to one of them.
    detection->SetDeviceCallback(&second);
    waitForReports(second, kReportsBeforeDestruction);
    detection.reset();
    first.close();
    second.close();
    stop.store(true);
    plugger.join();
    poster.join();
    volume.join();
    pa::AudioHardwareFlushListeners();
    EXPECT_EQ(first.late() + second.late(), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace mervo
