// Renders of the meeting window's foot menu.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <string>

namespace foot_menu_snapshots {
namespace {

// Renders the foot menu alone for three roles, then with its hover, level and camera states, then
// inside the meeting window, and last the sheet for leaving. Role, feedback flag and participants
// are held by shared objects, so each is set before the menu that is to show it is built. The end
// of the group sets role 0, turns feedback off and resets the users for the groups that follow.
constexpr uint64_t kHostRole = 2;
constexpr uint64_t kCoHostRole = 4;

// Starts from a reset user list and counts from 1, leaving one place for the local user:
// participants(12) adds snapshot-1 to snapshot-11, while 0 and 1 add nobody. The main queue is
// drained last, so that work queued by the additions is done before a menu is built.
void participants(size_t count) {
  auto& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  for (size_t i = 1; i < count; ++i) manager.addUser("snapshot-" + std::to_string(i), "{}");
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace
}  // namespace foot_menu_snapshots

CORANDEL_SNAPSHOT_GROUP(footMenu) {
  namespace video = platform::video;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  // Stays in scope for the whole group; the camera whose authorization is changed below is reached
  // through it.
  const snapshots::MeetingStage stage;
  foot_menu_snapshots::participants(12);

  struct Layout {
    const char* name;
    uint64_t role;
    bool feedback;
  };
  for (const Layout& layout : {Layout{"foot_menu_attendee", 0, false},
                               Layout{"foot_menu_co_host", foot_menu_snapshots::kCoHostRole, false},
                               Layout{"foot_menu_host_feedback", foot_menu_snapshots::kHostRole, true}}) {
    manager.myself()->setRole(layout.role);
    QvMeetingSdkConfig::shared().setDisplayFeedback(layout.feedback);
    // A new menu for each layout, built after the role and the flag are set, so no state carries
    // over from the previous one.
    QvIMFootMenu menu;
    menu.resize(snapshots::kWindowWidth, QvIMFootMenu::kHeight);
    menu.show();
    // Each count is set first and its view reloaded after. The values 9 and 120 show a count of
    // one digit and one of three.
    menu.setNoReadNum(9);
    menu.reloadNoReadMsgView();
    menu.setWaitNoReadNum(120);
    menu.reloadAttendeeForWaitEnter();
    shots.save(&menu, layout.name);
  }
  {
    // The host speaking (a level image), camera access denied (the dot),
    // the pointer over the exit button and the microphone's arrow.
    manager.myself()->setRole(foot_menu_snapshots::kHostRole);
    // Denied before the menu is built, and authorized again at the end of the block so that the
    // next menu does not start from the denied state.
    stage.camera().setAuthorizationStatus(video::AuthorizationStatus::Denied);
    QvIMFootMenu menu;
    menu.resize(snapshots::kWindowWidth, QvIMFootMenu::kHeight);
    menu.show();
    menu.refreshMicVolumeWithVolumeIndex(6);
    menu.setNoReadNum(100);
    menu.reloadNoReadMsgView();
    snapshots::hover(menu.exitBtn());
    snapshots::hover(menu.microphone()->arrowView());
    // The chat button is hovered too; all three hovers come before the single render.
    snapshots::hover(menu.chat());
    shots.save(&menu, "foot_menu_host_level_dot_hover");
    stage.camera().setAuthorizationStatus(video::AuthorizationStatus::Authorized);
  }
  {
    // The menu along the bottom of the meeting window's content.
    manager.myself()->setRole(0);
    QvMeetingSdkConfig::shared().setDisplayFeedback(true);
    QWidget* content = context.root->view();
    // A child of the content view, which outlives this block. Without the delete below, the menu
    // would still be there in the leave sheet's render.
    auto* menu = new QvIMFootMenu(content);
    // The top edge is the content height less the menu height, which puts the menu flush with the
    // bottom at full width.
    menu->setGeometry(0, content->height() - QvIMFootMenu::kHeight, content->width(), QvIMFootMenu::kHeight);
    menu->setNoReadNum(9);
    menu->reloadNoReadMsgView();
    menu->show();
    shots.save(context.meeting->window(), "foot_menu_in_meeting_window");
    delete menu;
  }
  {
    // What an attendee's exit button opens over the meeting window (the
    // host's end-meeting options are rendered with the meeting-time dialogs).
    auto sheet = QvIMSheetStyleVC::create(QStringLiteral("离开会议"), QStringLiteral("确定离开会议?"),
                                          QStringLiteral("取消"), QStringLiteral("离开会议"),
                                          [](bool, QvIMSheetStyleVC*) {});
    // Set before presenting, so the sheet first appears with this colour.
    sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
    sheet->presentOnVc(context.root);
    shots.save(context.meeting->window(), "foot_menu_leave_sheet");
    sheet->dismiss();
  }
  manager.myself()->setRole(0);
  QvMeetingSdkConfig::shared().setDisplayFeedback(false);
  manager.resetUsersForRoomEntry();
}
