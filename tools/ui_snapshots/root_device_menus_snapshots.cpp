// Renders of the microphone and camera menus as the meeting window's root
// controller builds them from the bridge's devices, a failed microphone
// tagged: 216 and 248 wide.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/popover.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace root_device_menus_snapshots {
namespace {

// A root controller with neither the host link nor the RTC room, over its own bridge.
class MenusRoot final : public QvMeetingRootViewCtl {
 public:
  // The manager is a borrowed raw pointer handed over before the controller does any work. Whoever
  // builds a MenusRoot must keep that manager alive for as long as the root is.
  explicit MenusRoot(QvMeetingManager* manager) { setMeetingManagerForTesting(manager); }

 protected:
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
};

class MenusWindow final : public QvMeetingWindowCtl {
 public:
  explicit MenusWindow(QvMeetingManager* manager) : manager_(manager) {}

 protected:
  // The window's own root factory is replaced here, so the window code runs unchanged but gets a
  // root bound to the injected manager instead of the shared one.
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<MenusRoot>(manager_); }

 private:
  QvMeetingManager* manager_;
};

// Drains the chain a device change passes through: cloud events, then the manager's device queue,
// then the main queue, then Qt's events. The empty sync is a barrier that returns only once the
// queue has reached it. Three rounds are run because a later stage may post work back to an
// earlier one.
void settle(testsupport::RecordingRtcCloud& cloud, QvMeetingManager& manager) {
  for (int i = 0; i < 3; ++i) {
    cloud.waitForEvents();
    manager.deviceQueue()->sync([] {});
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::processEvents();
  }
}

void shoot(snapshots::Snapshots& shots, const std::shared_ptr<QvIMMediaPopMenuVC>& menu, const char* name) {
  QCoreApplication::processEvents();
  const auto popover = menu ? menu->popover() : nullptr;
  // A missing menu is reported by name and skipped, so the group goes on to the next picture and
  // still reaches its cleanup.
  if (!popover || !popover->window()) {
    std::printf("FAILED no menu for %s\n", name);
    return;
  }
  shots.save(popover->window(), name);
  popover->close();
  QCoreApplication::sendPostedEvents();
  // A plain sendPostedEvents can leave deleteLater requests pending outside an event loop. Naming
  // DeferredDelete delivers them, so the closed popover's widgets are gone before the next menu
  // opens.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace root_device_menus_snapshots

CORANDEL_SNAPSHOT_GROUP(rootDeviceMenus) {
  namespace s = root_device_menus_snapshots;
  using Device = testsupport::RecordingDeviceManager::Device;
  auto& shots = context.shots;
  testsupport::RecordingDeviceManager devices;
  // The first argument selects the kind of device: 0 for microphones, 1 for speakers, 2 for
  // cameras. setCurrent below uses the same numbers.
  devices.setDevices(0, {{"builtin-mic", "MacBook Pro麦克风"}, {"usb-mic", "USB Audio Device"}});
  devices.setDevices(1, {{"builtin-spk", "MacBook Pro扬声器"}, {"usb-spk", "外接耳机扬声器"}});
  devices.setDevices(2, {{"cam-builtin", "FaceTime高清摄像头（内建）"}, {"cam-virtual", "Corandel Virtual Camera"}});
  devices.setCurrent(0, Device{"builtin-mic", "MacBook Pro麦克风"});
  devices.setCurrent(1, Device{"usb-spk", "外接耳机扬声器"});
  devices.setCurrent(2, Device{"cam-builtin", "FaceTime高清摄像头（内建）"});
  testsupport::RecordingRtcCloud cloud;
  cloud.setDeviceManager(&devices);
  std::unique_ptr<QvMeetingManager> manager = QvMeetingManager::createForTesting();
  manager->initRtc(&cloud);
  // The failed microphone is the second one listed, not the current one, so the error tag and the
  // check mark fall on different rows.
  manager->markMicError(true, "usb-mic");
  s::settle(cloud, *manager);

  auto windowCtl = std::make_shared<s::MenusWindow>(manager.get());
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl);
  windowCtl->show();
  auto* root = windowCtl->rootViewCtl();
  root->setupFootMenu();
  s::settle(cloud, *manager);

  root->showMicrophoneMenu(root->footMenu());
  s::shoot(shots, root->microPopMenu(), "root_device_menu_microphone");
  root->showCameraMenu(root->footMenu());
  s::shoot(shots, root->cameraPopMenu(), "root_device_menu_camera");

  // The shared config is pointed back at the stage's meeting window first. Otherwise it would keep
  // its own reference and the reset below would not release this window.
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(context.meeting);
  // The window and its root hold raw pointers to the local manager, so they are let go while the
  // manager, cloud and devices still exist. The settle that follows runs whatever the closing
  // queued.
  windowCtl.reset();
  s::settle(cloud, *manager);
  // Closing the window left the meeting; the later groups' meetings take participants again.
  QvMeetingManager::shared().resetIgnoreCmdsForTesting();
}
