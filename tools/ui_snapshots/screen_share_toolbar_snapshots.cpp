// Renders of the floating toolbar shown while the local user shares the screen.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/window.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <string>

namespace share_toolbar_snapshots {
namespace {

constexpr uint64_t kHostRole = 2;

// Moves the shared manager to a share state through the same callbacks a real share would trigger:
// 0 stops, 1 starts, 2 pauses. Asking for the current state returns at once, so no callback is
// repeated.
void shareState(uint64_t state) {
  auto& manager = QvMeetingManager::shared();
  if (manager.myScreenShareState() == state) return;
  if (state == 0) manager.onMyScreenShareStopped(0);
  if (state == 1) manager.onMyScreenShareStarted();
  if (state == 2) manager.onMyScreenSharePaused();
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace
}  // namespace share_toolbar_snapshots

// Named to run before the groups that end a meeting: after them the manager
// takes no more participants.
CORANDEL_SNAPSHOT_GROUP(chromeShareToolbar) {
  namespace sts = share_toolbar_snapshots;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  const snapshots::MeetingStage stage;
  // The stored number is kept so that the last line of the group can put it back after the
  // renders.
  const std::string pmi = QvMeetingSdkConfig::shared().pmi();
  QvMeetingSdkConfig::shared().setPmi("835 274 916");
  manager.resetUsersForRoomEntry();
  // Starts at 1 and stops before 12, so eleven users are added.
  for (int i = 1; i < 12; ++i) manager.addUser("snapshot-" + std::to_string(i), "{}");
  platform::dispatch::runMainQueueUntilIdle();

  struct Render {
    const char* name;
    uint64_t role;
    uint64_t state;
    // Elapsed sharing time in seconds. The samples cover under and over an hour: 754 is 12 min 34
    // s, 3725 is 1 h 2 min 5 s.
    int64_t seconds;
    int64_t waiting;
    bool hoverStop;
  };
  for (const Render& render : {
           Render{"share_toolbar_attendee_sharing", 0, 1, 754, 9, false},
           Render{"share_toolbar_attendee_paused", 0, 2, 754, 0, false},
           Render{"share_toolbar_host_sharing", sts::kHostRole, 1, 3725, 120, true},
           Render{"share_toolbar_host_paused", sts::kHostRole, 2, 1805, 9, false},
       }) {
    // Role and share state are both set before the toolbar is constructed, so it is built for this
    // row rather than the previous one.
    manager.myself()->setRole(render.role);
    sts::shareState(render.state);
    QvIMScreenShareCtlMenu menu(QRect(0, 0, 464, 105));
    menu.displayWithStartTime(render.seconds);
    menu.setNoReadwaitNumber(render.waiting);
    menu.reloadAttendeeForWaitEnter();
    menu.refreshWhenStatuChange();
    // Only the sharing host's row asks for this, so one picture shows the exit button under the
    // pointer.
    if (render.hoverStop) snapshots::hover(menu.exitBtn());
    platform::dispatch::runMainQueueUntilIdle();
    // The window's title bar is not in the grab: the toolbar view is.
    shots.save(&menu, render.name);
    menu.dismiss();
  }
  // Sharing is stopped, the role cleared and the users removed, since all of these live in the
  // shared manager beyond this group.
  sts::shareState(0);
  manager.myself()->setRole(0);
  manager.resetUsersForRoomEntry();
  QvMeetingSdkConfig::shared().setPmi(pmi);
}
