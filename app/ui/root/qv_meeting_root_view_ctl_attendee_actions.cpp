// The attendee list's actions on participants and on the waiting room: the
// local checks, the confirmations and the one command each sends. Nothing of
// the room state changes here; the service's notifications bring it back.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_attendee_all_mute_alert_ctrl.h"
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/ui/window.h"

#include <QString>

namespace root_attendee_actions {

void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// "...:%@" lines carry the target's account id.
void logFor(const char* format, const std::string& accountId) { log(format + accountId); }

// Callbacks ask this again when a dialog is answered, so they see the role and the waiting count
// of that moment and not those from when it opened.
QvMeetingCrtRoomInfoMgr& room() { return QvMeetingCrtRoomInfoMgr::shared(); }

// The command layer takes the service's record of a participant for role changes.
void sendRole(QvMeetingSocketCommandMgr* commands, uint64_t role, const QvMUserModel& user) {
  // Lets callers pass socketCommandMgr_.get() without a check of their own; without a command
  // manager the role change is silently dropped.
  if (!commands) return;
  QvMeetingSocketModel_Attendee target;
  target.setAccountId(user.accountId());
  // The target carries the role the user has now, and the wanted role travels separately as the
  // first argument. Making an attendee co-host sends kRoleCoHost with a target whose role is still
  // kRoleAttendee.
  target.setRole(user.role());
  commands->setRole(role, target);
}

// Without meeting info nobody counts as being in focus, so the caller takes the path that asks for
// confirmation.
bool hasFocusVideo() {
  const auto info = room().meetingInfoModel();
  return info && !WdSDKCommonTool::isNULL(info->focusUserId());
}

}  // namespace root_attendee_actions

namespace actions = root_attendee_actions;

// --- Participants ---

void QvMeetingRootViewCtl::qvInMeetingAttendeeChangeName(const std::string& name,
                                                         const RightCommunityDelegate::UserPtr& user) {
  actions::log("[mac-rtc] 成员列表-改名");
  if (!user) return;
  // Anyone may rename themself; others only hosts and co-hosts, never the host.
  if (!user->isSelf() && (actions::room().amiAttendee() || user->isInitiator())) return;
  // The new name goes first, then the present one. A co-host renaming the host has already been
  // stopped above, while the host renaming themself gets here because the self case skips both
  // role checks.
  if (socketCommandMgr_) socketCommandMgr_->changeName(name, user->name(), user->accountId());
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeMuteAll() {
  actions::log("[mac-rtc] 成员列表-全员静音");
  // The echo of this mute-all is the host's own, even when nothing is sent.
  setIgnoreMuteAll(true);
  // One dialog at a time. The flag above is set by this ignored press as well.
  if (allMuteAlert()) return;
  const auto weak = weakSelf();
  auto alert = QvIMAttendeeAllMuteAlertCtrl::create(QStringLiteral("取消"), QStringLiteral("全员静音"),
                                                    [weak](bool allowUnmute) {
                                                      const auto self = weak.lock();
                                                      // The role is read again when the dialog is
                                                      // answered: someone who became an attendee in the
                                                      // meantime sends nothing. The weak reference covers
                                                      // a controller that went away while the dialog was
                                                      // open.
                                                      if (!self || actions::room().amiAttendee()) return;
                                                      if (self->socketCommandMgr_)
                                                        self->socketCommandMgr_->muteAllAllowAttendeeUnmute(
                                                            allowUnmute);
                                                    });
  // Stored before it is presented, so that a press arriving during the presentation already finds
  // it.
  allMuteAlert_ = alert;
  alert->presentOnVc(shared_from_this());
}

// Goes out at once, with no confirmation and no choice to make, unlike muting everyone.
void QvMeetingRootViewCtl::qvInMeetingAttendeeUnmuteAll() {
  actions::log("[mac-rtc] 成员列表-取消全员静音");
  if (socketCommandMgr_) socketCommandMgr_->unMuteAll();
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeSetInitiator(const RightCommunityDelegate::UserPtr& user) {
  actions::log("[mac-rtc] 成员列表-设置主持人");
  if (!user) return;
  // Taking the role oneself needs no question. Only handing it to another person is confirmed
  // below.
  if (user->isSelf()) {
    actions::sendRole(socketCommandMgr_.get(), QvMUserModel::kRoleHost, *user);
    return;
  }
  // This slot is shared with other sheets such as the leave confirmation, so whatever is showing
  // there has to go before the new sheet takes its place.
  if (const auto shown = crtSheetStyleVc()) shown->dismiss();
  const auto weak = weakSelf();
  auto sheet = QvIMSheetStyleVC::create(
      QStringLiteral("设为主持人"),
      QStringLiteral("确认将主持人权限移交给 \"%1\" ?").arg(QString::fromStdString(user->name())),
      QStringLiteral("取消"), QStringLiteral("确定"), [weak, user](bool confirmed, QvIMSheetStyleVC*) {
        const auto self = weak.lock();
        // Only a host can hand the role over, and that is checked at the answer: if the role was
        // lost while the sheet was open, confirming does nothing.
        if (!confirmed || !self || !actions::room().amiInitiator()) return;
        actions::sendRole(self->socketCommandMgr_.get(), QvMUserModel::kRoleHost, *user);
      });
  setCrtSheetStyleVc(sheet);
  sheet->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeSetCoinitiator(const RightCommunityDelegate::UserPtr& user) {
  if (!user) return;
  // Works as a toggle: a co-host is sent back to attendee, and anyone else is made co-host.
  const uint64_t role = user->isCoinitiator() ? QvMUserModel::kRoleAttendee : QvMUserModel::kRoleCoHost;
  actions::sendRole(socketCommandMgr_.get(), role, *user);
}

// Sends the same command as choosing oneself in qvInMeetingAttendeeSetInitiator, but with the
// manager's own user, so no list entry is needed.
void QvMeetingRootViewCtl::qvInMeetingAttendeeRegainInitiator() {
  actions::log("[mac-rtc] 成员列表-收回主持人权限");
  const auto me = meetingManager().myself();
  if (me) actions::sendRole(socketCommandMgr_.get(), QvMUserModel::kRoleHost, *me);
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeAskMicrophone(const RightCommunityDelegate::UserPtr& user) {
  if (!user) return;
  actions::logFor("[mac-rtc] 成员列表-打开麦克风:", user->accountId());
  if (user->isSelf()) {
    // One's own row acts exactly like the foot menu's button, including its guard against a quick
    // second press, and sends no request to oneself.
    qvimFootMenuDidPressAudio();
    return;
  }
  // Ask the opposite of what the RTC room shows; someone not in it yet is asked to open.
  const auto participant = meetingManager().userForId(user->accountId());
  const bool on = !participant || !participant->audioAvailable();
  if (socketCommandMgr_) socketCommandMgr_->askSoundSwitch(on, user->accountId());
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeAskCamera(const RightCommunityDelegate::UserPtr& user) {
  if (!user) return;
  actions::logFor("[mac-rtc] 成员列表-打开摄像头:", user->accountId());
  if (user->isSelf()) {
    // Going through the foot menu's action brings its checks along: a missing camera, denied
    // access and the guard against repeated presses.
    qvimFootMenuDidPressVideo();
    return;
  }
  const auto participant = meetingManager().userForId(user->accountId());
  // Decided from the RTC room's user and not from the list entry passed in. With video on this is
  // false and asks to close; with video off, or for someone not in the room yet, it is true and
  // asks to open.
  const bool on = !participant || !participant->videoAvailable();
  if (socketCommandMgr_) socketCommandMgr_->askCameraSwitch(on, user->accountId());
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeKick(const RightCommunityDelegate::UserPtr& user) {
  if (!user) return;
  actions::logFor("[mac-rtc] 成员列表-移除参会人:", user->accountId());
  // While a removal dialog is open, further requests are ignored, even for another person, so the
  // open dialog keeps the target it names.
  if (deleteAttendeeAlert()) return;
  const auto weak = weakSelf();
  auto alert = QvIMDeleteAttendeeAlertCtrl::createForRemoval(
      QvIMDeleteAttendeeAlertCtrl::Removal::kAttendeeFromList, user->name(), [weak, user](bool notAllowJoin) {
        const auto self = weak.lock();
        // Roles as they are now: one may have been lost while the dialog showed.
        if (!self || actions::room().amiAttendee() || user->isInitiator()) return;
        // The flag is passed on as it is here, whereas the waiting room's removal commands take
        // its opposite. The block holds the user and not just the id, because the check above
        // needs the target's present role.
        if (self->socketCommandMgr_) self->socketCommandMgr_->kickAttendee(user->accountId(), notAllowJoin);
      });
  deleteAttendeeAlert_ = alert;
  alert->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeMuteWhenJoin(bool mute) {
  actions::log("[mac-rtc] 成员列表-入会时静音");
  if (socketCommandMgr_) socketCommandMgr_->muteWhenJoin(mute);
}

// Unlocking is sent at once, but locking asks first because it keeps new participants out. The
// command takes the words "on" and "off", not a boolean.
void QvMeetingRootViewCtl::qvInMeetingAttendeeLockMeeting(bool lock) {
  if (!lock) {
    actions::log("[mac-rtc][mac-mervo] 解除锁定会议");
    if (socketCommandMgr_) socketCommandMgr_->lockMeeting("off");
    return;
  }
  actions::log("[mac-rtc][mac-mervo] 锁定会议");
  // A repeated request replaces the open sheet instead of being ignored. The sheet has its own
  // slot, so a leave confirmation in the general one is not disturbed.
  if (const auto shown = lockMeetStyleVc()) shown->dismiss();
  const auto weak = weakSelf();
  auto sheet = QvIMSheetStyleVC::create(QStringLiteral("锁定会议"),
                                        QStringLiteral("锁定会议后，新的参会人将无法进入会议"),
                                        QStringLiteral("取消"), QStringLiteral("锁定会议"),
                                        [weak](bool confirmed, QvIMSheetStyleVC*) {
                                          const auto self = weak.lock();
                                          // Hosts and co-hosts may both lock, so only having
                                          // become an attendee by now stops it.
                                          if (!confirmed || !self || actions::room().amiAttendee()) return;
                                          if (self->socketCommandMgr_) self->socketCommandMgr_->lockMeeting("on");
                                        });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  setLockMeetStyleVc(sheet);
  sheet->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::qvInMeetingAttendeeChatWithAttendee(const RightCommunityDelegate::UserPtr& user) {
  if (!user) return;
  actions::logFor("[mac-rtc] 成员列表-聊天:", user->accountId());
  openPrivateChat(user, meetingManager().myself()->accountId(), true);
}

// Gives null once the alert has been deleted after closing, which is what allows
// qvInMeetingAttendeeFocus to show another one.
QvIMCommonAlertView* QvMeetingRootViewCtl::focusAlert() const { return focusAlert_.data(); }

void QvMeetingRootViewCtl::setFocusAlert(QvIMCommonAlertView* alert) { focusAlert_ = alert; }

void QvMeetingRootViewCtl::qvInMeetingAttendeeFocus(bool focus, const RightCommunityDelegate::UserPtr& user) {
  if (!user) return;
  // Cancelling needs no confirmation and comes before the check for an open alert, so it still
  // works while that alert is showing.
  if (!focus) {
    actions::logFor("[mac-rtc] 成员列表-取消焦点:", user->accountId());
    if (socketCommandMgr_) socketCommandMgr_->cancelFocusVideo(user->accountId());
    return;
  }
  // Holds back both setting and replacing until the open question has been answered.
  if (focusAlert_) return;
  // With someone already in focus the new person takes over without a question. The alert below is
  // only for the first focus of the room.
  if (actions::hasFocusVideo()) {
    if (socketCommandMgr_) socketCommandMgr_->replaceFocusVideo(user->accountId());
    actions::logFor("[mac-rtc] 成员列表-替换焦点:", user->accountId());
    return;
  }
  actions::logFor("[mac-rtc] 成员列表-设置焦点:", user->accountId());
  const auto weak = weakSelf();
  // The id is copied because the command needs nothing else from the user, whatever happens to the
  // list entry until the answer.
  const std::string accountId = user->accountId();
  auto* alert = new QvIMCommonAlertView(
      QStringLiteral("设为全员焦点视频"),
      QStringLiteral("设置后，会中全员将聚焦\"%1\"的视频画面").arg(QString::fromStdString(user->name())),
      QStringLiteral("取消"), QStringLiteral("确定"), [weak, accountId](bool confirmed) {
        const auto self = weak.lock();
        if (!confirmed || !self) return;
        if (self->socketCommandMgr_) self->socketCommandMgr_->setFocusVideo(accountId);
      });
  // The alert is not owned by the controller and removes itself. deleteLater puts that off until
  // control returns to the event loop, so the object is not destroyed inside its own finished
  // signal.
  QObject::connect(alert, &QMessageBox::finished, alert, &QObject::deleteLater);
  // Stored first: while sharing the alert runs its own modal loop.
  focusAlert_ = alert;
  const auto window = mainWindow();
  // During screen sharing, or when there is no main window, the alert is shown without a parent
  // window.
  alert->showFromWindow(amiScreenSharing() || !window ? nullptr : window->widget());
}

// --- The waiting room ---

void QvMeetingRootViewCtl::qvInWaitingOpenWaitRoom(bool open) {
  if (open) {
    actions::log("[mac-rtc][mac-wait] 成员列表-开启等候室");
    if (socketCommandMgr_) socketCommandMgr_->waitRoomStart();
    return;
  }
  actions::log("[mac-rtc][mac-wait] 成员列表-关闭等候室");
  // With nobody waiting there is no choice to offer, so the room is closed at once with false.
  // With three people waiting, the options decide between admitting and removing them.
  if (actions::room().waitRoomCount() == 0) {
    if (socketCommandMgr_) socketCommandMgr_->waitRoomClose(false);
    return;
  }
  if (waitCloseAlert()) return;
  auto options = QvIMWaitRoomCloseOptionVC::create();
  const auto weak = weakSelf();
  options->setAllEnterBlock([weak] {
    const auto self = weak.lock();
    if (!self) return;
    actions::log("[mac-rtc][mac-wait] 关闭等候室-全部准入");
    // Set before the command is sent, so that it is already in place when the service's answer
    // comes back.
    self->setAllEnterWhenClose(true);
    if (self->socketCommandMgr_) self->socketCommandMgr_->waitRoomClose(true);
  });
  options->setAllRemoveBlock([weak] {
    const auto self = weak.lock();
    if (!self) return;
    actions::log("[mac-rtc][mac-wait] 关闭等候室-全部移除");
    // Written explicitly, because an earlier close may have left the flag at true.
    self->setAllEnterWhenClose(false);
    if (self->socketCommandMgr_) self->socketCommandMgr_->waitRoomClose(false);
  });
  // Cancel leaves the waiting room on.
  options->setCancelBlock([] {});
  // Kept so that a second request to close finds this dialog and returns instead of opening
  // another.
  waitCloseAlert_ = options;
  options->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::qvInWaitingCallAttendee(const RightCommunityDelegate::WaitPtr& person) {
  if (!person) return;
  actions::logFor("[mac-rtc] 成员列表-等候室准入:", person->accountId());
  if (socketCommandMgr_) socketCommandMgr_->waitRoomEnterMeeting(person->accountId());
}

void QvMeetingRootViewCtl::qvInWaitingDeleteAttendee(const RightCommunityDelegate::WaitPtr& person) {
  // Tested before logging, so a press ignored because of an open dialog leaves no log line, unlike
  // in qvInMeetingAttendeeKick.
  if (!person || waitRemoveAlert()) return;
  actions::logFor("[mac-rtc] 成员列表-移除等候室:", person->accountId());
  const auto weak = weakSelf();
  const std::string accountId = person->accountId();
  auto alert = QvIMDeleteAttendeeAlertCtrl::createForRemoval(
      QvIMDeleteAttendeeAlertCtrl::Removal::kWaitingPerson, person->realName(), [weak, accountId](bool notAllowJoin) {
        const auto self = weak.lock();
        // The dialog reports "may not join again" while the command takes the opposite, so it is
        // inverted: true from the dialog is sent as false.
        if (self && self->socketCommandMgr_) self->socketCommandMgr_->waitRoomRemove(accountId, !notAllowJoin);
      });
  waitRemoveAlert_ = alert;
  alert->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::qvInWaitingAllEnterMeeting() {
  // A second press keeps the open sheet, in contrast to the lock sheet, which is replaced.
  if (waitEnterAllAlert()) return;
  actions::log("[mac-rtc] 成员列表-等候室 全部准入");
  const auto weak = weakSelf();
  auto sheet = QvIMSheetStyleVC::create(QStringLiteral("全部准入"), QStringLiteral("确定允许当前等候室全部成员进入会议？"),
                                        QStringLiteral("取消"), QStringLiteral("全部准入"),
                                        [weak](bool confirmed, QvIMSheetStyleVC*) {
                                          const auto self = weak.lock();
                                          // Cancelling and a vanished controller both end here
                                          // without a command. The people admitted are those the
                                          // service finds waiting when it handles the command, not
                                          // a list taken when the sheet opened.
                                          if (confirmed && self && self->socketCommandMgr_)
                                            self->socketCommandMgr_->waitRoomAllEnter();
                                        });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  setWaitEnterAllAlert(sheet);
  sheet->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::qvInWaitingAllRemove() {
  if (waitRemoveAllAlert()) return;
  actions::log("[mac-rtc] 成员列表-等候室 全部移除");
  const auto weak = weakSelf();
  // The name is empty because this removal concerns everyone waiting and not one person.
  auto alert = QvIMDeleteAttendeeAlertCtrl::createForRemoval(QvIMDeleteAttendeeAlertCtrl::Removal::kAllWaiting,
                                                             std::string(), [weak](bool notAllowJoin) {
                                                               const auto self = weak.lock();
                                                               // The dialog's answer is inverted just as for a
                                                               // single person: not allowing them back is sent as
                                                               // false.
                                                               if (self && self->socketCommandMgr_)
                                                                 self->socketCommandMgr_->waitRoomAllRemove(
                                                                     !notAllowJoin);
                                                             });
  waitRemoveAllAlert_ = alert;
  alert->presentOnVc(shared_from_this());
}

// --- The waiting notice ---

QvIMWaittingRoomAlertView* QvMeetingRootViewCtl::waitToastAlert() const {
  // A dismissed notice is on its way out and never reused.
  QvIMWaittingRoomAlertView* notice = waitToastAlert_.data();
  // Treating a dismissed notice as absent makes updateWaitToastView build a new one for the next
  // arrival, instead of updating one that is about to disappear.
  return notice && !notice->isDismissed() ? notice : nullptr;
}

void QvMeetingRootViewCtl::updateWaitToastView() {
  const long count = static_cast<long>(actions::room().waitRoomCount());
  // A notice on screen gets every new count, 0 included, since that is how it learns that nobody
  // is left. With counts 2, 1, 0 the same notice is updated each time, and a later 1 creates a new
  // one once the old is dismissed.
  if (QvIMWaittingRoomAlertView* shown = waitToastAlert()) {
    shown->setCurrentCount(count);
    return;
  }
  // A notice made at 0 would never count down nor close.
  if (count <= 0) return;
  const auto weak = weakSelf();
  auto* notice = new QvIMWaittingRoomAlertView([weak](long code) {
    if (const auto self = weak.lock()) self->waitToastAnswered(code);
  });
  // The count is set before showing, so the notice never appears without its number.
  notice->setCurrentCount(count);
  const auto window = mainWindow();
  notice->showOnWindow(window ? window->widget() : nullptr);
  waitToastAlert_ = notice;
}

// Handles the two answers that need action: no more reminders sets a flag, and showing leads to
// the waiting list. Any other code is ignored.
void QvMeetingRootViewCtl::waitToastAnswered(long code) {
  if (code == QvIMWaittingRoomAlertView::kNoMoreRemindCode) {
    setNoShowWaitRoom(true);
    return;
  }
  if (code != QvIMWaittingRoomAlertView::kShowWaitCode) return;
  const auto info = actions::room().meetingInfoModel();
  // The notice may have been on screen for a while. If the waiting room has since been switched
  // off or emptied there is nothing to show, and the attendee list stays as it is.
  if (!info || !info->waitingRoom() || actions::room().waitRoomCount() <= 0) return;
  // The button's action is used only while the list is closed, so a list that is already open is
  // left open.
  if (!checkAttendeeIsOpen()) qvimFootMenuDidPressAttendee();
  // When the list lives in a window of its own, that window may lie behind others, even behind
  // another application, so it is raised and the application activated.
  if (const auto window = attendeeVcWindow()) {
    actions::log("[mac-rtc][mac-wait] 查询等候室-发现成员管理窗口形式打开");
    window->makeKeyAndOrderFront();
    platform::ui::activateIgnoringOtherApps(window->widget());
  }
  // Comes last, after the list has been opened or raised, and applies to both forms of it.
  attendeeListVc()->waitRoomToVisiable();
}
