// What the foot menu's and the share toolbar's buttons do: leaving or ending,
// the own microphone and camera behind their press guards, subtitles, the
// invitation with its locked-meeting dialogs, settings and feedback.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "platform/dispatch/main_queue.h"
#include "platform/video/capture/capture_device.h"

#include <QPointer>
#include <QString>

#include <chrono>

namespace {

void actionLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Only the exact value "on" counts as locked. With no meeting info model the room counts as
// unlocked, so the invitation and copy actions go ahead.
bool meetingLocked() {
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  return info && info->lock() == "on";
}

}  // namespace

// The answer does not depend on the method asked about, so a method added to the delegate is
// reported as supported without a change here.
bool QvMeetingRootViewCtl::respondsTo(QvIMFootMenuDelegate::Method) const { return true; }

// Gives null when there is no foot menu or when footMenu_ holds another widget type, so callers
// must check the result.
QvIMFootMenu* QvMeetingRootViewCtl::qvimFootMenu() const { return dynamic_cast<QvIMFootMenu*>(footMenu_.data()); }

// The flag is passed as a pointer to member, so one helper serves both the microphone and the
// camera guard. The caller sets the flag to true; this only schedules its reset and returns at
// once.
void QvMeetingRootViewCtl::clearPressGuardAfter(bool QvMeetingRootViewCtl::*flag, double delaySeconds) {
  const auto delay = std::chrono::duration_cast<platform::dispatch::Duration>(
      std::chrono::duration<double>(delaySeconds));
  platform::dispatch::mainQueue()->after(delay, [weak = weakSelf(), flag] {
    // The controller may be gone by the time the delay ends; the weak reference then makes the
    // reset a no-op and does not prolong its life.
    if (auto self = weak.lock()) (*self).*flag = false;
  });
}

// --- Leave or end ---

void QvMeetingRootViewCtl::qvimFootMenuDidPressExit() {
  actionLog("[mac-rtc] qvimFootMenuDidPressExit");
  // Only the initiator is offered the choice between ending and leaving. Everyone else gets a
  // plain confirmation that can only leave.
  if (QvMeetingCrtRoomInfoMgr::shared().amiInitiator()) {
    // A repeated press while the option panel exists is ignored, so two panels never stack up.
    if (endMeetingOptionVc()) return;
    auto options = QvIMEndMeetingOptionVC::create();
    options->setEndBlock([weak = weakSelf()] {
      if (auto self = weak.lock()) self->runExitChoice(true);
    });
    options->setLeaveBlock([weak = weakSelf()] {
      if (auto self = weak.lock()) self->runExitChoice(false);
    });
    options->setCancelBlock([] {});
    options->presentOnVc(shared_from_this());
    endMeetingOptionVc_ = options;
    return;
  }
  // The title doubles as the sheet's identity in the check below and as the text of its confirm
  // button.
  const QString title = QString::fromUtf8(kLeaveTitle);
  if (const auto shown = crtSheetStyleVc()) {
    // A leave sheet that is already up stays as it is. A sheet with any other title is dismissed
    // first, so the leave question takes its place.
    if (shown->titleStr() == title) return;
    shown->dismiss();
  }
  auto sheet = QvIMSheetStyleVC::create(title, QString::fromUtf8(kLeaveMessage), QStringLiteral("取消"), title,
                                        [weak = weakSelf()](bool confirmed, QvIMSheetStyleVC*) {
                                          if (!confirmed) return;
                                          // False means leave: the meeting is never ended from
                                          // this sheet.
                                          if (auto self = weak.lock()) self->runExitChoice(false);
                                        });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  sheet->presentOnVc(shared_from_this());
  setCrtSheetStyleVc(sheet);
}

// Common last step of both exit dialogs: true ends the meeting, false leaves it. Subtitles and the
// settings window are closed first, before the exit call starts.
void QvMeetingRootViewCtl::runExitChoice(bool end) {
  // A stuck leave may be tried again; the room's exit handling keeps its own
  // guard so that it never runs twice.
  isLeavingMeeting_ = false;
  // This sets the local status directly and sends no switch command to the service, unlike the
  // subtitle button.
  QvIMSubtitleManager::shared().setSubtitleStatus(false);
  hideSubtitleWindow();
  dismissSettingsWindow();
  if (end) {
    endMeeting();
  } else {
    leaveMeetingForce(false);
  }
}

// --- Microphone and camera ---

void QvMeetingRootViewCtl::qvimFootMenuDidPressAudio() {
  // Presses during the guard time are dropped, not queued: of two quick clicks, only the first
  // switches the microphone.
  if (omitDidPressAudio_) return;
  omitDidPressAudio_ = true;
  switchMicrophoneStateWithAllMuteFlag(false);
  // The reset is scheduled whatever the switch led to, so a failed switch cannot leave the button
  // blocked.
  clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressAudio_, kPressGuardSeconds);
}

// Once the guard is set, each way out must schedule its reset; a new early return without one
// would leave the camera button dead. The checks run from room entry through camera presence and
// permission to the current camera state.
void QvMeetingRootViewCtl::qvimFootMenuDidPressVideo() {
  if (omitDidPressVideo_) return;
  omitDidPressVideo_ = true;
  if (!onEnterRoomComplete_) {
    clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressVideo_, kCameraShortGuardSeconds);
    return;
  }
  QvMeetingManager& manager = meetingManager();
  // Tested before the permission, so a machine without a camera shows the toast and not the
  // permission alert.
  if (manager.cameraList().empty()) {
    WdSDKCommonTool::showSuccessToastOnly(kNoCameraTip);
    clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressVideo_, kCameraShortGuardSeconds);
    return;
  }
  if (tryShowCameraNoPermitAlert()) {
    clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressVideo_, kCameraShortGuardSeconds);
    return;
  }
  const auto me = manager.myself();
  // If the own user is not known yet, the camera counts as off and the press goes on towards
  // starting it.
  if (me && me->videoAvailable()) {
    stopMyVideo();
    clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressVideo_, kPressGuardSeconds);
    return;
  }
  namespace video = platform::video;
  if (video::CaptureDevice::authorizationStatusForMediaType(video::kMediaTypeVideo) ==
      video::AuthorizationStatus::Authorized) {
    startMyVideo();
    clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressVideo_, kCameraShortGuardSeconds);
    return;
  }
  // Access is not granted yet, so the start waits for the user's answer. The guard below runs on
  // its own clock and may expire before that answer; a refusal changes nothing here.
  WdSDKCommonTool::tryRequestCamPermit([weak = weakSelf()](bool granted) {
    if (!granted) return;
    // The weak reference is locked only after the hop, so the controller is used, and if need be
    // released, on the main thread.
    WdSDKCommonTool::performOnMainThread([weak] {
      if (auto self = weak.lock()) self->startMyVideo();
    });
  });
  clearPressGuardAfter(&QvMeetingRootViewCtl::omitDidPressVideo_, kPressGuardSeconds);
}

// The menus open only in the entered room and with access granted; a menu
// that is already open keeps its place (its own target checks).
void QvMeetingRootViewCtl::qvimFootMenuDidPressAudioAccessory(QWidget* anchor) {
  if (!onEnterRoomComplete_ || tryShowMicrophoneNoPermitAlert()) return;
  // The anchor is held in a QPointer because the widget may be destroyed while the permission
  // request is pending. The menu function then receives a null anchor.
  WdSDKCommonTool::tryRequestMicPermit([weak = weakSelf(), anchor = QPointer<QWidget>(anchor)](bool granted) {
    if (!granted) return;
    WdSDKCommonTool::performOnMainThread([weak, anchor] {
      if (auto self = weak.lock()) self->showMicrophoneMenu(anchor.data());
    });
  });
}

void QvMeetingRootViewCtl::qvimFootMenuDidPressVideoAccessory(QWidget* anchor) {
  // There is no press guard and no check of the camera list here, so the menu can open even when
  // no camera is present.
  if (!onEnterRoomComplete_ || tryShowCameraNoPermitAlert()) return;
  WdSDKCommonTool::tryRequestCamPermit([weak = weakSelf(), anchor = QPointer<QWidget>(anchor)](bool granted) {
    if (!granted) return;
    WdSDKCommonTool::performOnMainThread([weak, anchor] {
      if (auto self = weak.lock()) self->showCameraMenu(anchor.data());
    });
  });
}

// --- Subtitles ---

void QvMeetingRootViewCtl::qvimFootMenuDidPressSubtitle() {
  // Switching off needs no right: any participant may do it, and the attendee permission is tested
  // only on the way to switching on.
  if (QvIMSubtitleManager::shared().getSubtitleStatus()) {
    if (socketCommandMgr_) socketCommandMgr_->switchSubtitles(false);
    return;
  }
  // The initiator skips the permission check. For others, a missing info model counts as
  // forbidden, the opposite of the lock test, where it counts as unlocked.
  if (!QvMeetingCrtRoomInfoMgr::shared().amiInitiator()) {
    const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
    if (!info || !info->attendeeSubtitlesStatus()) {
      WdSDKCommonTool::showSuccessToastOnly(kSubtitleForbiddenTip);
      return;
    }
  }
  // The visible switch follows the service's answer.
  if (socketCommandMgr_) socketCommandMgr_->switchSubtitles(true);
  // Switching subtitles on from the meeting window also brings up the
  // transcript, the only way to its page.
  if (!amiScreenSharing() && !checkSubtitleIsOpen()) toggleSubtitleSwitch();
}

// The last argument tells the two callers apart: false from the foot menu, true from the share
// toolbar.
void QvMeetingRootViewCtl::qvimFootMenuDidPressSubtitleAccessory(QWidget* anchor) {
  showSubtitleConfigView(anchor, false);
}

// --- Invitation ---

void QvMeetingRootViewCtl::presentLockedMeetingDialog(const char* title) {
  // An open dialog is replaced, not kept, because the new call may carry another title: the
  // invitation's or the copy action's.
  if (const auto shown = lockInviteVc()) shown->dismiss();
  const QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  std::shared_ptr<QvIMSheetStyleVC> sheet;
  // Co-initiators count as hosts here and may unlock, although the exit button offers them no way
  // to end the meeting.
  if (!room.amiInitiator() && !room.amiCoinitiator()) {
    sheet = QvIMSheetStyleVC::create(QString::fromUtf8(title), QString::fromUtf8(kInviteLockedAttendeeMsg), QString(),
                                     QString::fromUtf8(kInviteLockedKnown), [](bool, QvIMSheetStyleVC*) {});
    // This sheet only informs: one button to acknowledge it, and a callback that does nothing.
    sheet->setHideCancelBtn(true);
  } else {
    sheet = QvIMSheetStyleVC::create(QString::fromUtf8(title), QString::fromUtf8(kInviteLockedHostMsg),
                                     QStringLiteral("取消"), QString::fromUtf8(kInviteUnlockAndCopy),
                                     [weak = weakSelf()](bool confirmed, QvIMSheetStyleVC*) {
                                       if (!confirmed) return;
                                       auto self = weak.lock();
                                       if (!self) return;
                                       // The copy follows when the unlock is reported.
                                       self->setUnlockFromInvite(true);
                                       if (self->socketCommandMgr_) self->socketCommandMgr_->lockMeeting("off");
                                     });
  }
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  sheet->presentOnVc(shared_from_this());
  setLockInviteVc(sheet);
}

void QvMeetingRootViewCtl::qvimFootMenuDidPressInvitation(QvIMFootMenuButton*) {
  if (meetingLocked()) {
    presentLockedMeetingDialog(kInviteWindowTitle);
    return;
  }
  // The lock is tested first, so a locked room shows its dialog even while an invitation alert is
  // open. Otherwise an open alert is kept and no second one is made.
  if (inviteAttendeeAlert()) return;
  auto alert = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, [](bool) {});
  setInviteAttendeeAlert(alert);
  alert->presentOnVc(shared_from_this());
}

// Same lock rule as the foot menu, but the invitation opens through showInviteInWindow instead of
// as an alert on this controller.
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressInvitation() {
  if (meetingLocked()) {
    presentLockedMeetingDialog(kInviteWindowTitle);
    return;
  }
  showInviteInWindow();
}

void QvMeetingRootViewCtl::copyMeetingInfoFromPop() {
  if (meetingLocked()) {
    presentLockedMeetingDialog(kCopyInfoTitle);
    return;
  }
  QvIMInviteAttendeeAlertCtrl::copyCurrentMeetingInfo();
  WdSDKCommonTool::showSuccessToastOnly(kInviteCopied);
}

// --- Settings, security and feedback ---

void QvMeetingRootViewCtl::qvimFootMenuDidPressSettings() {
  // Closing first means a window left open on another page starts again at index 0.
  dismissSettingsWindow();
  showSettingsWindowAtIndex(0);
}

void QvMeetingRootViewCtl::qvimFootMenuDidPressSafe(QvIMFootMenuButton* button) {
  showSafeMenuView(button, false);
}

void QvMeetingRootViewCtl::qvimFootMenuDidPressFeedback() {
  if (isQuorvelUser_) {
    presentFeedbackH5();
  } else {
    presentFeedbackInfo();
  }
}

// --- The share toolbar: the same actions as the foot menu's ---

void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressAudio() { qvimFootMenuDidPressAudio(); }
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressAudioAccessory(QWidget* anchor) {
  qvimFootMenuDidPressAudioAccessory(anchor);
}
// Forwarding also shares the press guard: a press here just after one in the foot menu is dropped.
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressVideo() { qvimFootMenuDidPressVideo(); }
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressVideoAccessory(QWidget* anchor) {
  qvimFootMenuDidPressVideoAccessory(anchor);
}
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressSubtitle() { qvimFootMenuDidPressSubtitle(); }
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressSubtitleAccessory(QWidget* anchor) {
  // Not forwarded to the foot menu's handler, because that one passes false.
  showSubtitleConfigView(anchor, true);
}
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressSafe(QWidget* anchor) { showSafeMenuView(anchor, true); }
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressAttendee() { qvimFootMenuDidPressAttendee(); }
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressMore(QWidget* anchor) { showShareMoreMenu(anchor); }
void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressArrow(QWidget* anchor) { showMeetingInfoPop(anchor); }
