#pragma once

#include <QCoreApplication>
#include <QEvent>

// The settings window's and video pane's tests: the process-wide meeting
// manager over a recording RTC stand-in whose cameras the test sets, a
// meeting window for the toasts, a virtual audio backend and the manual clock.

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/kit_test_support.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

namespace qvim_settings_test {

using namespace std::chrono_literals;
using Device = testsupport::RecordingDeviceManager::Device;

constexpr int32_t kSdkMic = 0;
constexpr int32_t kSdkSpeaker = 1;
constexpr int32_t kSdkCamera = 2;

class MeetingWindow final : public QvWindowController {
 public:
  MeetingWindow() { window_.resize(940, 680); }
  // The method is const, which makes window_ const here, while callers need a widget they can
  // change; hence the cast.
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

// Counts what the flow log gained since it was made.
class LogWatch {
 public:
  LogWatch() : start_(testsupport::flowLogText()) {}
  // Subtracts the matches in the text saved at construction from those in the log now: 3 then and
  // 5 now gives 2. The log must not shrink in between, as the difference is unsigned.
  size_t count(const std::string& part) const {
    return testsupport::occurrences(testsupport::flowLogText(), part) - testsupport::occurrences(start_, part);
  }

 private:
  std::string start_;
};

class SettingsFixture : public testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);
    // The manager hands the stand-in to process-wide callbacks: one for the process.
    static auto* cloud = [] {
      auto* standIn = new testsupport::RecordingRtcCloud;
      standIn->setDeviceManager(new testsupport::RecordingDeviceManager);
      manager().initRtc(standIn);
      return standIn;
    }();
    cloud_ = cloud;
    devices_ = static_cast<testsupport::RecordingDeviceManager*>(cloud->getDeviceManager());
    setCameras({{"cam-a", "FaceTime A"}, {"cam-b", "USB Cam B"}}, Device{"cam-a", "FaceTime A"});
    // Cleared last, so that calls recorded during set-up don't count in cameraTestStarts().
    devices_->clearCalls();
    cloud_->clearCalls();
  }
  void TearDown() override {
    manager().stopCameraTest();
    manager().stopMicrophoneTest();
    manager().stopSpeakerTest();
    // Lets the stops finish while the manual clock, the virtual backend and the meeting window are
    // still in place; the fixture's members are destroyed after TearDown().
    settle();
    devices_->setCurrent(kSdkCamera, std::nullopt);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    settle();
  }

  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  void setCameras(std::vector<Device> cameras, std::optional<Device> current) {
    devices_->setDevices(kSdkCamera, std::move(cameras));
    devices_->setCurrent(kSdkCamera, std::move(current));
  }
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    settle();
  }
  void settle() {
    // A block on one queue may post to the other, so a single pass could leave work behind. Three
    // rounds follow a chain of such hops.
    for (int i = 0; i < 3; ++i) {
      manager().deviceQueue()->sync([] {});
      platform::dispatch::runMainQueueUntilIdle();
    }
    // A released window deletes its widgets later; no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  size_t cameraTestStarts() const { return devices_->calls("startCameraDeviceTest").size(); }
  std::vector<std::string> toasts() const { return toastTexts(meeting_->window_); }

  // Each scoped object takes the pointer declared just before it, so the declaration order
  // matters; destruction runs in reverse and ends the scope first.
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::audio::VirtualBackend> audio_ = platform::audio::VirtualBackend::create();
  platform::audio::ScopedBackend scopedAudio_{audio_};
  std::shared_ptr<MeetingWindow> meeting_ = std::make_shared<MeetingWindow>();
  testsupport::RecordingRtcCloud* cloud_ = nullptr;
  testsupport::RecordingDeviceManager* devices_ = nullptr;
};

}  // namespace qvim_settings_test
