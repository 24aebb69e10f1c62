// The meeting commands of the room-wide features: chat messages and the chat
// range, the focus video a host sets for everybody, the screen watermark with
// its check for clients too old to show it, whiteboard flags, cloud-recording
// results, call invitations of absent attendees and the layout notices.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/dialogs/qvim_water_mark_info_alert.h"
#include "app/ui/kit/wait_saving_alert.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace root_room_features {

// Common sink for the room handlers: both overloads end here, so a formatted entry goes through
// the same info log as a plain one.
void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
// The format is read as UTF-8 and must hold a %1 marker, which QString::arg replaces with the
// argument. Without a marker the argument would not appear in the log.
void log(const char* format, const std::string& arg) {
  log(QString::fromUtf8(format).arg(QString::fromStdString(arg)).toStdString());
}
void beginLog(const char* handler) { log(std::string("[mac-rtc][mac-websocket] ") + handler + " 处理开始 >>>"); }
void endLog(const char* handler) { log(std::string("[mac-rtc][mac-websocket] ") + handler + " 处理完成 <<<"); }

// May return null, so callers test the pointer before they read or write the room record.
std::shared_ptr<QvMeetingSocketModel_MeetingInfo> roomInfo() {
  return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
}

bool amHost() { return QvMeetingCrtRoomInfoMgr::shared().amiInitiator(); }

// Can be called whether or not a saving alert exists: when shared() returns null, nothing happens.
void dismissSaving() {
  if (WaitSavingAlert* saving = WaitSavingAlert::shared()) saving->dismiss(true);
}

void resultToast(bool result, const char* success, const char* failure) {
  if (result) {
    WdSDKCommonTool::showSuccessToastOnly(success);
  } else {
    WdSDKCommonTool::showFailureToastOnly(failure);
  }
}

}  // namespace root_room_features

namespace roomfx = root_room_features;

// --- Chat ---

void QvMeetingRootViewCtl::onNotifySetChatRange(uint64_t chatRange) {
  roomfx::beginLog("onNotifySetChatRange");
  // The refresh calls below are not handed the new range, so it is stored in the room record
  // before they run.
  if (const auto info = roomfx::roomInfo()) info->setChatRange(chatRange);
  attendeeListVc()->chatRangeChangeAction();
  reloadFocusView(kChatRangeReloadReason);
  roomfx::endLog("onNotifySetChatRange");
}

// Builds one chat entry, hands it to the attendee list controller and raises the unread count if
// the chat is closed. The sender must be known to the meeting manager; a message from an unknown
// id is logged and dropped before any entry or count is touched.
void QvMeetingRootViewCtl::onChatMessage(const std::string& msg, const std::string& fromAccountId,
                                         const std::string& targetAccountId, const std::string& fromAccountName,
                                         double timeStamp) {
  roomfx::beginLog("onChatMessage");
  QvMeetingManager& manager = meetingManager();
  const std::shared_ptr<QvMUserModel> sender = manager.userForId(fromAccountId);
  if (!sender) {
    roomfx::log(kLogChatSenderAbsent);
    return;
  }
  // Sampled once, so the entry's open flag and the unread decision at the end rest on the same
  // answer.
  const bool open = checkChatIsOpen();
  auto model = std::make_shared<QvIMRightChatModel>();
  model->setMsg(msg);
  model->setFromAccountId(fromAccountId);
  model->setFromAccountName(fromAccountName);
  model->setTargetAccountId(targetAccountId);
  model->setTs(timeStamp);
  model->setIsRead(false);
  model->setIsOpen(open);
  model->setType(QvMeetingSdkConfig::shared().isThisMyId(fromAccountId) ? QvIMRightChatModel::kTypeOwn
                                                                        : QvIMRightChatModel::kTypeReceived);
  if (!sender->isSelf()) {
    // The name the room knows now wins over the one the sender's client sent.
    model->setFromAccountName(sender->name());
    model->setAvatarLetter(sender->avatarLetter());
    model->setAvatarColorStr(sender->avatarColorStr());
  }
  // The target name is set only when the target is another known participant. For the local user
  // or an id the manager does not know, it stays unset here.
  if (const auto target = manager.userForId(targetAccountId); target && !target->isSelf())
    model->setTargetAccountName(target->name());
  attendeeListVc()->updateChatWithModel(model);
  // Only messages from others that arrive while the chat is closed count as unread. With a count
  // of 2, such a message makes it 3; the user's own message, or one arriving while the chat is
  // open, leaves it at 2.
  if (model->type() == QvIMRightChatModel::kTypeReceived && !open) {
    if (QvIMFootMenu* menu = qvimFootMenu()) {
      menu->setNoReadNum(menu->noReadNum() + 1);
      menu->reloadNoReadMsgView();
    }
  }
  roomfx::endLog("onChatMessage");
}

// --- Focus video ---

void QvMeetingRootViewCtl::redrawFocusMarks(const std::string& accountId) {
  QvMeetingManager& manager = meetingManager();
  if (const auto user = manager.userForId(accountId)) reloadFocusStatu(user);
  if (const auto share = manager.userForId(accountId + QvMeetingManager::kSubStreamSuffix)) reloadFocusStatu(share);
}

// Tells participants other than the host about a new focus. The host is skipped here; the onResp
// handlers below show the outcome of a focus request. The focused user gets a message of their
// own, the others one that names that user.
void QvMeetingRootViewCtl::focusSetTip(const std::string& focusUserId) {
  if (roomfx::amHost()) return;
  if (QvMeetingSdkConfig::shared().isThisMyId(focusUserId)) {
    WdSDKCommonTool::showSuccessToastOnly(kFocusOnMeTip);
    return;
  }
  // Nobody to name for a participant the RTC room does not know.
  if (const auto user = meetingManager().userForId(focusUserId))
    WdSDKCommonTool::showSuccessToastOnly("\"" + user->name() + "\"" + kFocusOnOtherSuffix);
}

// The user's flag is set before the sort and the id is recorded before the list refresh, so both
// work on the new state. If the user is unknown, the id is still recorded and the list refreshed,
// but the main view stays as it is. A running screen share also keeps the main view.
void QvMeetingRootViewCtl::onNotifyEstablishFocusVideo(const std::string& focusUserId, const std::string&) {
  QvMeetingManager& manager = meetingManager();
  const auto user = manager.userForId(focusUserId);
  if (user) user->setFocusVideoStatus(true);
  manager.sortUsersSet();
  if (const auto info = roomfx::roomInfo()) info->setFocusUserId(focusUserId);
  attendeeCountChangeAction();
  redrawFocusMarks(focusUserId);
  if (user && !someoneIsScreenSharing()) setFocusViewWithRightModel(user, true);
  roomfx::log(kLogFocusEstablished);
  focusSetTip(focusUserId);
}

// Guards against an undo that no longer matches: if B is the recorded focus and an undo for A
// arrives, nothing changes. Otherwise the flag and the record are cleared before the list is
// refreshed, and the main view returns to the local user unless someone is sharing a screen.
void QvMeetingRootViewCtl::onNotifyUndoFocusVideo(const std::string& focusUserId, const std::string&) {
  const auto info = roomfx::roomInfo();
  // Only the recorded focus can be undone; an empty id names nobody.
  if (!info || WdSDKCommonTool::isNULL(focusUserId) || info->focusUserId() != focusUserId) return;
  roomfx::log(kLogFocusUndone);
  QvMeetingManager& manager = meetingManager();
  if (const auto user = manager.userForId(focusUserId)) user->setFocusVideoStatus(false);
  manager.sortUsersSet();
  info->setFocusUserId(std::string());
  attendeeCountChangeAction();
  redrawFocusMarks(focusUserId);
  if (!someoneIsScreenSharing()) {
    if (const auto me = manager.myself()) setFocusViewWithRightModel(me, false);
  }
  if (!roomfx::amHost()) WdSDKCommonTool::showSuccessToastOnly(kFocusUndoneTip);
}

void QvMeetingRootViewCtl::onNotifyReplaceFocusVideo(const std::string& focusUserId, const std::string&) {
  roomfx::log(kLogFocusReplacing);
  QvMeetingManager& manager = meetingManager();
  const auto info = roomfx::roomInfo();
  // Kept as a copy, because the record is overwritten below while the old id is still needed to
  // redraw that user's marks.
  const std::string old = info ? info->focusUserId() : std::string();
  if (!WdSDKCommonTool::isNULL(old)) {
    if (const auto oldUser = manager.userForId(old)) {
      oldUser->setFocusVideoStatus(false);
      roomfx::log(kLogFocusReplacedOld, old);
    }
    // No null check is needed here: a non-empty old id can only have come from an existing room
    // record.
    info->setFocusUserId(focusUserId);
    redrawFocusMarks(old);
  }
  const auto user = manager.userForId(focusUserId);
  // Set after the old flag is cleared. If the old and new ids are the same, the user therefore
  // still ends up flagged.
  if (user) user->setFocusVideoStatus(true);
  manager.sortUsersSet();
  roomfx::log(kLogFocusReplacedNew);
  attendeeCountChangeAction();
  redrawFocusMarks(focusUserId);
  if (user && !someoneIsScreenSharing()) setFocusViewWithRightModel(user, false);
  focusSetTip(focusUserId);
}

// This and the next two handlers only report the outcome of a request. The focus state itself
// changes in the onNotify handlers above.
void QvMeetingRootViewCtl::onRespEstablishFocusVideo(bool result) {
  roomfx::resultToast(result, kFocusSetTip, kFocusSetFailedTip);
}

void QvMeetingRootViewCtl::onRespUndoFocusVideo(bool result) {
  roomfx::resultToast(result, kFocusUndoTip, kFocusUndoFailedTip);
}

void QvMeetingRootViewCtl::onRespReplaceFocusVideo(bool result) {
  roomfx::resultToast(result, kFocusReplaceTip, kFocusReplaceFailedTip);
}

// --- Screen watermark ---

void QvMeetingRootViewCtl::onNotifyAllSwitchWatermark(const std::string& switchStatus) {
  roomfx::beginLog("onNotifyAllSwitchWatermark");
  // Only the exact text "start" means on; any other status switches the watermark off.
  const bool on = switchStatus == "start";
  if (const auto info = roomfx::roomInfo()) {
    info->setWaterMark(on);
    info->setWaterMarkType(2);
  }
  watermarkViewDisplay(on);
  WdSDKCommonTool::showSuccessToastOnly(on ? kWatermarkOnTip : kWatermarkOffTip);
  roomfx::endLog("onNotifyAllSwitchWatermark");
}

void QvMeetingRootViewCtl::onRespSwitchWatermark(const std::string& switchStatus, const std::string& switchResult) {
  roomfx::beginLog("onRespSwitchWatermark");
  // On any result other than "success" the room record and the displayed watermark keep their
  // previous state.
  if (switchResult != "success") {
    WdSDKCommonTool::showFailureToastOnly(kWatermarkFailedTip);
    return;
  }
  const bool on = switchStatus == "start";
  if (const auto info = roomfx::roomInfo()) info->setWaterMark(on);
  watermarkViewDisplay(on);
  roomfx::endLog("onRespSwitchWatermark");
}

// Decides whether old clients must be looked up first. For "1" the affected users are queried, and
// their list is handled in onRspScreenWatermarkEffectiveUser; for any other value the watermark is
// requested at once.
void QvMeetingRootViewCtl::onRspScreenWatermarkSwitch(const std::string& screenWatermarkSwitch) {
  roomfx::beginLog("onRspScreenWatermarkSwitch");
  if (socketCommandMgr_) {
    if (screenWatermarkSwitch == "1") {
      socketCommandMgr_->queryScreenWaterMarkEffectiveUser();
    } else {
      socketCommandMgr_->switchWatermark(true);
    }
  }
  roomfx::endLog("onRspScreenWatermarkSwitch");
}

void QvMeetingRootViewCtl::onRspScreenWatermarkEffectiveUser(const nlohmann::json& oldVersionAttendees) {
  roomfx::beginLog("onRspScreenWatermarkEffectiveUser");
  // A null value, a non-array or an empty array all count as no old clients, so the watermark is
  // requested without asking the user.
  if (!oldVersionAttendees.is_array() || oldVersionAttendees.empty()) {
    roomfx::log(kLogWatermarkNoOldClients);
    if (socketCommandMgr_) socketCommandMgr_->switchWatermark(true);
    return;
  }
  QStringList aids;
  for (const auto& attendee : oldVersionAttendees) {
    if (WdSDKCommonTool::isNULL(attendee) || !attendee.is_object()) continue;
    const auto aid = attendee.find("aid");
    // The type is tested before the read because get<std::string>() throws on a non-string value.
    // From [{"aid":"u1"},{"aid":7}] only "u1" reaches the alert.
    if (aid != attendee.end() && aid->is_string()) aids.push_back(QString::fromStdString(aid->get<std::string>()));
  }
  // The callback holds the controller weakly, so a waiting alert does not keep it alive through
  // the capture. If the controller is gone when the user answers, nothing is sent.
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  auto alert = QvIMWaterMarkInfoAlert::createWithAccountIdArray(
      aids, QString::fromUtf8(kWatermarkAlertCancel), QString::fromUtf8(kWatermarkAlertConfirm), [weak](bool confirmed) {
        const auto self = weak.lock();
        // Cancelling sends no request, so the watermark is requested only after an explicit
        // confirmation.
        if (confirmed && self && self->socketCommandMgr_) self->socketCommandMgr_->switchWatermark(true);
      });
  waterMarkAlert_ = alert;
  // shared_from_this() requires that this controller is already owned by a shared_ptr.
  alert->presentOnVc(shared_from_this());
  roomfx::endLog("onRspScreenWatermarkEffectiveUser");
}

// --- Whiteboard ---

void QvMeetingRootViewCtl::onRespSwitchWhiteboardShare(bool result) {
  // Success leaves the saving alert alone here; only a failure closes it and shows a message.
  if (result) return;
  roomfx::dismissSaving();
  WdSDKCommonTool::showFailureToastOnly(kWhiteboardShareFailedTip);
}

void QvMeetingRootViewCtl::onNotifySwitchWhiteboardShare(bool status, const std::string& operatorAid) {
  const auto info = roomfx::roomInfo();
  if (!info) return;
  info->setWhiteboardSharing(status);
  // The operator id is cleared together with the flag, so no former sharer stays recorded once
  // sharing has stopped.
  info->setWhiteboardSharingAid(status ? operatorAid : std::string());
}

void QvMeetingRootViewCtl::onRespSwitchWhiteboardCollab(bool result) {
  // Runs before the result is looked at, so the saving alert closes on success and failure alike.
  roomfx::dismissSaving();
  if (!result) WdSDKCommonTool::showFailureToastOnly(kWhiteboardCollabFailedTip);
}

void QvMeetingRootViewCtl::onNotifySwitchWhiteboardCollab(bool status, const std::string&) {
  roomfx::dismissSaving();
  if (const auto info = roomfx::roomInfo()) info->setWhiteboardCollaboration(status);
}

// --- Cloud recording ---

// The service's own explanation; an empty one would be an empty toast.
void QvMeetingRootViewCtl::onRespStartReport(const std::string& msg, const std::string&, bool result) {
  if (!result && !msg.empty()) WdSDKCommonTool::showFailureToastOnly(msg);
}

void QvMeetingRootViewCtl::onRespEndReport(const std::string& msg, bool result) {
  if (!result && !msg.empty()) WdSDKCommonTool::showSuccessToastOnly(msg);
}

// --- Call invitations ---

void QvMeetingRootViewCtl::onRespAbsentAttendeeList(
    const std::vector<std::shared_ptr<QvIMAbsentAttendeeModel>>& list, bool) {
  if (const auto info = roomfx::roomInfo()) info->setAbsentAttendeeList(list);
}

void QvMeetingRootViewCtl::onNotifyAbsentAttendeeCallStatusChange(const std::string& userId, int64_t callStatus) {
  // Negative values must be dropped before the unsigned cast below: -1 would turn into
  // 18446744073709551615.
  if (callStatus < 0) return;
  if (const auto info = roomfx::roomInfo())
    info->updateAbsentAttendeeWithAccountId(userId, static_cast<uint64_t>(callStatus));
}

// The first marker takes the "all" wording or nothing, the second the outcome. With result true
// and all false, %1 becomes empty and %2 the done text. The two-argument arg() fills both in one
// pass, so inserted text is not searched for markers again.
std::string QvMeetingRootViewCtl::removeAbsentAttendeesTip(bool result, bool all) {
  return QString::fromUtf8(kRemoveAbsentFormat)
      .arg(all ? QString::fromUtf8(kRemoveAbsentAll) : QString(),
           QString::fromUtf8(result ? kRemoveAbsentDone : kRemoveAbsentFailed))
      .toStdString();
}

void QvMeetingRootViewCtl::onRespRemoveAbsentAttendees(bool result, bool all) {
  // Users who may not make call invitations see neither the success nor the failure message.
  if (!QvMeetingCrtRoomInfoMgr::shared().canMakeCallInvitation()) return;
  if (result) {
    WdSDKCommonTool::showSuccessToastOnly(removeAbsentAttendeesTip(result, all));
  } else {
    WdSDKCommonTool::showFailureToastOnly(removeAbsentAttendeesTip(result, all));
  }
}
