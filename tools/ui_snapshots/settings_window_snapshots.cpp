// Renders of the settings window on each of its tabs.
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/settings/qvim_setting_camera_view.h"
#include "app/ui/settings/qvim_settings_vc.h"
#include "platform/dispatch/main_queue.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

CORANDEL_SNAPSHOT_GROUP(settingsWindow) {
  auto& shots = context.shots;
  // Stays in scope for the whole loop, so the virtual camera is installed before the video tab
  // opens and the pointer goes back only after the last render.
  const snapshots::MeetingStage stage;
  struct Tab {
    const char* name;
    uint64_t index;
  };
  for (const Tab& tab : {Tab{"settings_window_general", QvIMSettingsVC::kCommonIndex},
                         Tab{"settings_window_video", QvIMSettingsVC::kCameraIndex},
                         Tab{"settings_window_audio", QvIMSettingsVC::kMicIndex}}) {
    auto vc = QvIMSettingsVC::createWithOriginIndex(tab.index);
    vc->showAsWindow();
    // Work queued by showing the window has to run before the grab.
    platform::dispatch::runMainQueueUntilIdle();
    shots.save(vc->view(), tab.name);
    if (tab.index == QvIMSettingsVC::kCameraIndex) {
      // The mirror switch turned off by the user.
      QvMeetingCrtRoomInfoMgr::shared().setIsLocalMirrorOff(false);
      vc->camView()->clickMirrorSwitch();
      shots.save(vc->view(), "settings_window_video_mirror_off");
      // The second click undoes the first, so the mirror setting does not stay off after this
      // render.
      vc->camView()->clickMirrorSwitch();
    }
    vc->dismissWindow();
    // Runs what the dismissal queued while vc is still held.
    platform::dispatch::runMainQueueUntilIdle();
  }
}
