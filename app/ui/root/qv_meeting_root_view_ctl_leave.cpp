// Leaving and ending the meeting: the meeting service is told, the side
// windows close, the RTC room is left and its exit handling runs for sure.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "platform/dispatch/main_queue.h"

#include <chrono>

namespace {

void leaveLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

}  // namespace

void QvMeetingRootViewCtl::endMeeting() {
  auto self = std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this());
  platform::dispatch::mainQueue()->async([self] { self->leaveOnMain(true, false); });
}

void QvMeetingRootViewCtl::leaveMeetingForce(bool force) {
  auto self = std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this());
  platform::dispatch::mainQueue()->async([self, force] { self->leaveOnMain(false, force); });
}

void QvMeetingRootViewCtl::leaveOnMain(bool end, bool force) {
  const std::string name = end ? "endMeeting" : "leaveMeetingForce:";
  leaveLog("[mac-rtc] " + name + " 处理开始 >>>");
  if (isLeavingMeeting_) return;
  isLeavingMeeting_ = true;
  QvMeetingManager& manager = meetingManager();
  manager.setIgnoreCmds();
  if (socketCommandMgr_) {
    if (end) {
      socketCommandMgr_->endMeeting();
    } else {
      socketCommandMgr_->leaveMeeting(force);
    }
    // What the meeting service still sends would undo the leaving (devices
    // switched on, prompts shown) in the 3 s before the exit handling.
    socketCommandMgr_->setIgnoreMessages(true);
  }
  cleanSubModule();
  manager.exitRoom();
  // Held strongly: the exit handling runs even while the window closes. It
  // does nothing when the room's exit event came first.
  auto self = std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this());
  const auto delay = std::chrono::duration_cast<platform::dispatch::Duration>(
      std::chrono::duration<double>(kLeaveExitDelaySeconds));
  platform::dispatch::mainQueue()->after(delay, [self, end] {
    self->onRtcExitRoom(kExitBySelf);
    if (end) {
      platform::dispatch::mainQueue()->async([self] { self->meetingManager().cleanState(); });
    }
  });
  leaveLog("[mac-rtc] " + name + " 处理完成 <<<");
}

void QvMeetingRootViewCtl::cleanSubModule() {
  dismissController();
  meetingManager().stopScreenShare();
  if (headerView()) headerView()->stopTimer();
  releaseScreenshareCtlMenu();
  closeMeetingTimePrompts();
  closeCommunityWindows();
}

void QvMeetingRootViewCtl::dismissOtherAlert() {
  if (const auto sheet = crtSheetStyleVc()) sheet->dismiss();
  if (const auto sheet = lockMeetStyleVc()) sheet->dismiss();
  if (const auto sheet = lockInviteVc()) sheet->dismiss();
  if (const auto alert = inviteAttendeeAlert()) alert->dismiss();
  if (const auto sheet = feedbackVc()) sheet->dismiss();
  // An end prompt leaves no room for extending.
  closeExtendAlert();
}
