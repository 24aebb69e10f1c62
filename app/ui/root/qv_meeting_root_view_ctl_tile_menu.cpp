// The video tiles' "more" menu rows carried out for the tile's participant,
// and the participants' focus marks brought in line with the room's focus
// video whenever the meeting information arrives.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_input_sheet_vc.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/window.h"

#include <QString>

#include <memory>
#include <string>

namespace {

void tileMenuLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
// The format goes through QString::arg, so it needs a numbered place such as %1; a printf style %s
// would stay in the text and the argument would be lost.
void tileMenuLog(const char* format, const std::string& arg) {
  tileMenuLog(QString::fromUtf8(format).arg(QString::fromStdString(arg)).toStdString());
}

// Used only to find out whether a text holds more than blanks. The rename passes on the untrimmed
// text it got from the sheet.
std::string tileMenuTrimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The model may be null, so whoever calls this tests the result before reading or writing the
// focus ids.
std::shared_ptr<QvMeetingSocketModel_MeetingInfo> tileMenuRoomInfo() {
  return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
}

// The room's focus video for everyone; a null text when none is set.
std::string tileMenuRoomFocusId() {
  const auto info = tileMenuRoomInfo();
  return info ? info->focusUserId() : std::string();
}

// Without a meeting info model the id is dropped silently, so callers need no check of their own.
void tileMenuSetRoomFocusId(const std::string& id) {
  if (const auto info = tileMenuRoomInfo()) info->setFocusUserId(id);
}

// The role command is addressed by the participant's account and keeps its creator bit.
void tileMenuSendRole(QvMeetingSocketCommandMgr& commands, uint64_t role, const QvMUserModel& user) {
  // Only the account and the current role are filled in. The current role has to go along because
  // the creator bit is taken from it: an attendee who is the creator (9) made co-host ends up as
  // 5, a plain attendee (8) as 4.
  QvMeetingSocketModel_Attendee target;
  target.setAccountId(user.accountId());
  target.setRole(user.role());
  commands.setRole(role, target);
}

}  // namespace

// A null participant leaves the big view as it is.
void QvMeetingRootViewCtl::reloadFocusViewWithRightSelectModel(const std::shared_ptr<QvMUserModel>& user) {
  if (user) meetingFocusView()->reloadFocusViewWithRightSelectModel(user);
}

// --- The menu's rows ---

void QvMeetingRootViewCtl::configDownTitleViewClickWithDownModel(const std::shared_ptr<QvDownTitleModel>& row,
                                                                 const std::shared_ptr<QvMUserModel>& user) {
  if (!row || !user) return;
  // With no command layer the rows that send simply do nothing; each of them tests this copy
  // first. The own-device, chat and pin rows work without it.
  const auto commands = socketCommandMgr_;
  const bool own = user->isSelf();
  switch (row->type()) {
    case QvDownTitleModel::kMicrophoneOn:
    case QvDownTitleModel::kMicrophoneOff:
      // The foot menu's handler takes no on or off, so both microphone rows end in the same call
      // for the own tile. For anyone else the row type decides between asking for on and asking
      // for off.
      if (own) {
        qvimFootMenuDidPressAudio();
      } else if (commands) {
        commands->askSoundSwitch(row->type() == QvDownTitleModel::kMicrophoneOn, user->accountId());
      }
      return;
    case QvDownTitleModel::kCameraOn:
    case QvDownTitleModel::kCameraOff:
      if (own) {
        qvimFootMenuDidPressVideo();
      } else if (commands) {
        commands->askCameraSwitch(row->type() == QvDownTitleModel::kCameraOn, user->accountId());
      }
      return;
    case QvDownTitleModel::kChat:
      openPrivateChatFromTile(user);
      return;
    case QvDownTitleModel::kRename:
      showRenameSheetForTile(user);
      return;
    case QvDownTitleModel::kMakeHost:
      showHostTransferSheetForTile(user);
      return;
    case QvDownTitleModel::kMakeCoHost:
      // The role passed here is the bare one without the creator bit; the command layer adds that
      // from the participant's present role.
      if (commands) tileMenuSendRole(*commands, QvMUserModel::kRoleCoHost, *user);
      return;
    case QvDownTitleModel::kCancelCoHost:
      if (commands) tileMenuSendRole(*commands, QvMUserModel::kRoleAttendee, *user);
      return;
    case QvDownTitleModel::kPinVideo:
      // The flag is the whole difference between the two pin rows: a first pin gives way to a
      // focus video, while replacing a pin reloads the big view at once.
      pinVideoFromTile(user, true);
      return;
    case QvDownTitleModel::kReplacePin:
      pinVideoFromTile(user, false);
      return;
    case QvDownTitleModel::kCancelPin:
      // Unpinning stores an empty text instead of removing the key, and it reloads even while a
      // focus video for everyone is set.
      platform::foundation::UserDefaults::standard().setString(QvMeetingSDK::kFixVideoStringKey, std::string());
      reloadFocusViewWithRightSelectModel(user);
      return;
    case QvDownTitleModel::kSetFocusVideo:
      showFocusForAllAlertForTile(user);
      return;
    case QvDownTitleModel::kReplaceFocusVideo:
      // Replacing and cancelling name the participant by user id, while setting a focus video
      // through the alert sends the account id.
      if (commands) commands->replaceFocusVideo(user->userId());
      return;
    case QvDownTitleModel::kCancelFocusVideo:
      if (commands) commands->cancelFocusVideo(user->userId());
      return;
    case QvDownTitleModel::kRemove:
      showRemovalAlertForTile(user);
      return;
    default:
      // 7 and anything unknown: no row stands for them.
      return;
  }
}

void QvMeetingRootViewCtl::pinVideoFromTile(const std::shared_ptr<QvMUserModel>& user, bool onlyStoreWhileFocusShown) {
  // The pin is stored before the check below, so a pin that has to wait is still remembered.
  platform::foundation::UserDefaults::standard().setString(QvMeetingSDK::kFixVideoStringKey, user->userId());
  // A focus video for everyone holds the big view while nobody shares: the pin waits.
  if (onlyStoreWhileFocusShown && !someoneIsScreenSharing() && !WdSDKCommonTool::isNULL(tileMenuRoomFocusId())) return;
  reloadFocusViewWithRightSelectModel(user);
}

void QvMeetingRootViewCtl::showRenameSheetForTile(const std::shared_ptr<QvMUserModel>& user) {
  // The sheet may outlive this controller. A weak reference keeps an open sheet from holding the
  // controller, and an answer that comes too late is dropped. The participant is held strongly, so
  // the model stays valid even if that person leaves meanwhile.
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  auto sheet = QvIMInputSheetVC::create(
      QString::fromUtf8(kRenameTitle), QString(), QString::fromStdString(user->name()),
      QString::fromUtf8(kRenamePlaceholder), QStringLiteral("取消"), QString::fromUtf8(kRenameConfirm), kRenameLimit,
      [weak, user](bool confirmed, const QString& text, QvIMInputSheetVC*) {
        if (!confirmed) return;
        const auto self = weak.lock();
        if (!self) return;
        const std::string name = text.toStdString();
        // Blanks alone would rename to nothing.
        if (tileMenuTrimmed(name).empty()) return;
        // The rights are read when the sheet is confirmed, not when it opens, because roles can
        // change in between. Renaming oneself needs none; renaming another needs host or co-host,
        // and the host can't be renamed by anyone else.
        if (!user->isSelf()) {
          const QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
          if (!room.amiInitiator() && !room.amiCoinitiator()) return;
          if (user->isInitiator()) return;
        }
        if (self->socketCommandMgr_) self->socketCommandMgr_->changeName(name, user->name(), user->accountId());
      });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  sheet->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::showHostTransferSheetForTile(const std::shared_ptr<QvMUserModel>& user) {
  // One such sheet is current at a time: the earlier one is dismissed here and the new one takes
  // its slot at the end.
  if (const auto shown = crtSheetStyleVc()) shown->dismiss();
  const QString message = QString::fromUtf8(kMakeHostMessage) + QStringLiteral(" \"") +
                          QString::fromStdString(user->name()) + QStringLiteral("\" ?");
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  auto sheet = QvIMSheetStyleVC::create(QString::fromUtf8(kMakeHostTitle), message, QStringLiteral("取消"),
                                        QStringLiteral("确定"), [weak, user](bool confirmed, QvIMSheetStyleVC*) {
                                          if (!confirmed) return;
                                          const auto self = weak.lock();
                                          if (!self || !self->socketCommandMgr_) return;
                                          // Tested at the confirm, so a host who lost the role
                                          // while the sheet was open sends nothing.
                                          if (!QvMeetingCrtRoomInfoMgr::shared().amiInitiator()) return;
                                          tileMenuSendRole(*self->socketCommandMgr_, QvMUserModel::kRoleHost, *user);
                                        });
  sheet->presentOnVc(shared_from_this());
  setCrtSheetStyleVc(sheet);
}

void QvMeetingRootViewCtl::showFocusForAllAlertForTile(const std::shared_ptr<QvMUserModel>& user) {
  // A second request is ignored while an alert is open, even for another participant; the first
  // one keeps its target.
  if (focusAlert_) return;
  const QString sub = QString::fromUtf8(kFocusForAllSubPrefix) + QStringLiteral("\"") +
                      QString::fromStdString(user->name()) + QStringLiteral("\"") +
                      QString::fromUtf8(kFocusForAllSubSuffix);
  auto* alert = new QvIMCommonAlertView(QString::fromUtf8(kFocusForAllMessage), sub, QStringLiteral("取消"),
                                        QStringLiteral("确定"), nullptr);
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  const QPointer<QvIMCommonAlertView> guard(alert);
  // Set after construction because the callback needs the pointer to the alert itself. The guard
  // turns null if the widget is destroyed first.
  alert->setCallback([weak, user, guard](bool confirmed) {
    // The callback runs from inside the alert, so deletion is put off to the event loop. It comes
    // before the controller check so that the alert is freed even when the controller has gone.
    if (guard) guard->deleteLater();
    const auto self = weak.lock();
    if (!self) return;
    if (self->focusAlert_.data() == guard.data()) self->focusAlert_ = nullptr;
    if (confirmed && self->socketCommandMgr_) self->socketCommandMgr_->setFocusVideo(user->accountId());
  });
  // Must be stored before the alert is shown. The free-standing form runs its own loop, so the
  // answer can arrive and clear the slot before the call returns; storing it afterwards would put
  // an answered alert back.
  focusAlert_ = alert;
  // The meeting window is hidden while the local user shares: the alert stands alone then.
  const auto window = mainWindow();
  alert->showFromWindow(amiScreenSharing() || !window ? nullptr : window->widget());
}

void QvMeetingRootViewCtl::openPrivateChatFromTile(const std::shared_ptr<QvMUserModel>& user) {
  const auto me = meetingManager().myself();
  // Sharing keeps the column: only a full-screen window sends the chat to its own.
  openPrivateChat(user, me ? me->userId() : std::string(), false);
}

void QvMeetingRootViewCtl::showRemovalAlertForTile(const std::shared_ptr<QvMUserModel>& user) {
  // One removal dialog at a time, whichever view asked for it.
  if (deleteAttendeeAlert()) return;
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  auto alert = QvIMDeleteAttendeeAlertCtrl::createForRemoval(
      QvIMDeleteAttendeeAlertCtrl::Removal::kAttendeeFromTile, user->name(), [weak, user](bool notAllowJoin) {
        const auto self = weak.lock();
        if (!self || !self->socketCommandMgr_) return;
        // Both roles are read at the confirm: an attendee can't remove anyone, and the host can't
        // be removed.
        if (QvMeetingCrtRoomInfoMgr::shared().amiAttendee() || user->isInitiator()) return;
        self->socketCommandMgr_->kickAttendee(user->accountId(), notAllowJoin);
      });
  setDeleteAttendeeAlert(alert);
  alert->presentOnVc(shared_from_this());
}

// --- The focus marks after the meeting information ---

void QvMeetingRootViewCtl::markFocusVideo(const std::shared_ptr<QvMUserModel>& user, bool focus) {
  // The mark has to be set before the sort, which puts the focused participant ahead of the
  // others. The tile is reloaded last, when both are done.
  user->setFocusVideoStatus(focus);
  meetingManager().sortUsersSet();
  reloadFocusStatu(user);
}

void QvMeetingRootViewCtl::applyFocusVideo(const std::shared_ptr<QvMUserModel>& user, bool isSet) {
  // A participant's screen share is a user of its own, found under the user id with the suffix
  // added. Its tile shows the mark too, so it is reloaded if it exists.
  if (const auto share = meetingManager().userForId(user->userId() + QvMeetingManager::kSubStreamSuffix))
    reloadFocusStatu(share);
  // A running share keeps the big view, so the focus video is put there only when nobody shares.
  if (!someoneIsScreenSharing()) setFocusViewWithRightModel(user, isSet);
}

// Compares the room's focus in the new meeting information with the last one known here and takes
// one of four ways: none, cancelled, newly set or unchanged, replaced. Participants who are not in
// the room are looked up by id and may be null.
void QvMeetingRootViewCtl::dealWithFocusStatu() {
  QvMeetingManager& manager = meetingManager();
  const auto info = tileMenuRoomInfo();
  std::string now;
  // The last id in the list counts: G1 followed by F1 means F1.
  if (info && !info->focusUserIds().empty()) now = info->focusUserIds().back();
  const std::string before = QvMeetingCrtRoomInfoMgr::shared().lastFocus();
  // Words such as null or <Null> count as no id, so a plain test for an empty text would not do.
  const bool hasNow = !WdSDKCommonTool::isNULL(now);
  const bool hasBefore = !WdSDKCommonTool::isNULL(before);

  if (!hasNow && !hasBefore) {
    tileMenuLog(kLogFocusNoneBeforeOrNow);
    tileMenuSetRoomFocusId(std::string());
    return;
  }

  if (!hasNow) {
    // Cancelled while the link was down.
    tileMenuLog(kLogFocusCancelOld, before);
    const auto old = manager.userForId(before);
    if (!old) {
      tileMenuLog(kLogFocusCancelOldMissing);
      tileMenuSetRoomFocusId(std::string());
      return;
    }
    markFocusVideo(old, false);
    tileMenuSetRoomFocusId(std::string());
    attendeeCountChangeAction();
    if (const auto share = manager.userForId(before + QvMeetingManager::kSubStreamSuffix)) reloadFocusStatu(share);
    if (!someoneIsScreenSharing()) {
      // With no focus left the local user takes the big view.
      if (const auto me = manager.myself()) setFocusViewWithRightModel(me, false);
    }
    return;
  }

  const auto focus = manager.userForId(now);
  if (!hasBefore) {
    tileMenuLog(kLogFocusSet, now);
    if (!focus) {
      tileMenuLog(kLogFocusMemberAbsent);
      // The room's focus id stays untouched here, as nobody could be marked for the new one.
      return;
    }
    markFocusVideo(focus, true);
    tileMenuSetRoomFocusId(now);
    attendeeCountChangeAction();
    applyFocusVideo(focus, true);
    return;
  }

  if (now == before) {
    tileMenuLog(kLogFocusUnchanged, now);
    if (!focus) {
      tileMenuLog(kLogFocusMemberAbsent);
      return;
    }
    // An unchanged focus still goes through the whole path, so that mark, order and big view agree
    // with the room again.
    markFocusVideo(focus, true);
    tileMenuLog(kLogFocusRefresh, now);
    attendeeCountChangeAction();
    tileMenuSetRoomFocusId(now);
    applyFocusVideo(focus, true);
    return;
  }

  tileMenuLog(kLogFocusReplace, now);
  // The old mark is cleared before the new participant is tested, so it goes even when the new one
  // is not in the room.
  if (const auto old = manager.userForId(before)) {
    markFocusVideo(old, false);
    tileMenuLog(kLogFocusReplaceCancelOld, before);
    if (const auto share = manager.userForId(before + QvMeetingManager::kSubStreamSuffix)) reloadFocusStatu(share);
  } else {
    tileMenuLog(kLogFocusOldAbsent);
  }
  if (!focus) {
    tileMenuLog(kLogFocusMemberAbsent);
    return;
  }
  markFocusVideo(focus, true);
  tileMenuSetRoomFocusId(now);
  attendeeCountChangeAction();
  // A replacement passes false, where a new or unchanged focus passes true.
  applyFocusVideo(focus, false);
}
