// Renders of the settings window's audio pane: noise suppression with a
// failed microphone and running tests, music mode with the more settings
// open, and the microphone list.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/settings/qvim_setting_mic_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/scroll_view.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPalette>
#include <QTemporaryDir>

#include <memory>

namespace settings_mic_snapshots {
namespace {

// The pane on the settings window's white.
QWidget* whiteStage(int width, int height) {
  // The stage has no parent, so the caller owns it; the callers here wrap it in a unique_ptr.
  auto* stage = new QWidget;
  stage->resize(width, height);
  // With this on, Qt fills the widget with the palette's Window colour before its children paint.
  stage->setAutoFillBackground(true);
  QPalette palette = stage->palette();
  palette.setColor(QPalette::Window, Qt::white);
  stage->setPalette(palette);
  return stage;
}

// Runs the fake cloud's events, the device queue, the main queue and Qt's events in that order, so
// a microphone error marked on the manager can travel all the way to the pane. It repeats because
// handling one stage can queue work for another.
void settle(testsupport::RecordingRtcCloud& cloud, QvMeetingManager& manager) {
  for (int i = 0; i < 3; ++i) {
    cloud.waitForEvents();
    manager.deviceQueue()->sync([] {});
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace settings_mic_snapshots

CORANDEL_SNAPSHOT_GROUP(settingsMic) {
  namespace s = settings_mic_snapshots;
  auto& shots = context.shots;
  // The options are stored flags: keep them out of the user's own defaults.
  QTemporaryDir prefs;
  // Redirected before the manager and panes exist, so flags read or written from here on, such as
  // music mode below, use the temporary directory.
  platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(prefs.path().toStdString());

  testsupport::RecordingDeviceManager devices;
  devices.setDevices(0, {{"usb-mic", "USB Audio Microphone"}, {"desk-mic", "Desk Microphone"}});
  devices.setDevices(1, {{"usb-spk", "USB Audio Speaker"}, {"hdmi", "HDMI Output"}});
  devices.setCurrent(0, testsupport::RecordingDeviceManager::Device{"usb-mic", "USB Audio Microphone"});
  devices.setCurrent(1, testsupport::RecordingDeviceManager::Device{"usb-spk", "USB Audio Speaker"});
  // The fake answers the volume query with 70, which gives the pane a fixed level to read.
  devices.setResult("getCurrentDeviceVolume", 70);
  testsupport::RecordingRtcCloud cloud;
  cloud.setDeviceManager(&devices);
  std::unique_ptr<QvMeetingManager> manager = QvMeetingManager::createForTesting();
  manager->initRtc(&cloud);
  // Here the failed microphone is also the current one, so the pane shows the error for the device
  // in use.
  manager->markMicError(true, "usb-mic");
  s::settle(cloud, *manager);

  {
    std::unique_ptr<QWidget> stage(s::whiteStage(QvIMSettingMicView::kWidth, QvIMSettingMicView::kHeight));
    // The pane is owned by the stage and goes with it. It keeps working with the local manager,
    // which is declared earlier and so outlives it.
    auto* pane = new QvIMSettingMicView(*manager, stage.get());
    stage->show();
    s::settle(cloud, *manager);
    pane->checkMicroAction();
    // No sound is captured in this setup, so the levels are fed in by calling the test callbacks
    // directly, after the microphone test has been started.
    pane->onRtcTestMicVolume(62);
    pane->onRtcTestSpeakerVolume(30);
    shots.save(stage.get(), "settings_mic_suppression");

    // The action takes a gesture state; Ended is the one passed when a click is complete.
    pane->showMicroListAction(QvIMSettingMicView::kGestureRecognizerStateEnded);
    QCoreApplication::processEvents();
    if (QvIMPopMenuView* menu = pane->microPopMenu()) {
      shots.save(menu, "settings_mic_menu");
      menu->hide();
    }
    // The tests are stopped while the pane still exists; the closing brace below destroys it.
    pane->stopAllTests();
  }
  {
    // Set before the pane is built, so the pane starts in music mode.
    WdSDKCommonTool::setProfessionalAudio(true);
    std::unique_ptr<QWidget> stage(s::whiteStage(QvIMSettingMicView::kWidth, QvIMSettingMicView::kHeight));
    auto* pane = new QvIMSettingMicView(*manager, stage.get());
    stage->show();
    s::settle(cloud, *manager);
    pane->showMoreDetailAction(QvIMSettingMicView::kGestureRecognizerStateEnded);
    // The target is the content's full height, beyond the furthest useful offset: content 900 high
    // in a view of 500 can scroll only 400. It counts on the scroll view stopping at its end,
    // which shows the opened settings.
    pane->scrollView()->scrollToPoint(QPointF(0, pane->mainView()->height()));
    shots.save(stage.get(), "settings_mic_music_more");
    // The whole scrolled content, top to bottom.
    std::unique_ptr<QWidget> whole(s::whiteStage(pane->mainView()->width(), pane->mainView()->height()));
    QWidget* content = pane->mainView();
    // Takes the content out of the scroll view so it can be drawn at full height. It now belongs
    // to the new stage and is deleted with it, so this has to remain the pane's last picture.
    content->setParent(whole.get());
    content->move(0, 0);
    content->show();
    whole->show();
    shots.save(whole.get(), "settings_mic_music_content");
  }
  // Work queued by the second pane is finished while the manager, the fakes and the temporary
  // directory are all still there.
  settings_mic_snapshots::settle(cloud, *manager);
  // Drops the temporary path before the directory is removed at the end of the group.
  platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(std::string());
}
