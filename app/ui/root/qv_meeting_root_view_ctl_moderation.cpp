// The moderation commands of the meeting window: mute all and its release,
// requests to switch the local microphone or camera, role changes, renames,
// removal, the meeting lock, mute on join and the share permission.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"

#include <cstdlib>

namespace root_moderation {

// The begin and end lines of the handlers carry this prefix. Its trailing blank separates it from
// the handler name, and the tests search for the joined text, as in "[mac-rtc][mac-websocket]
// onUnMuteAll 处理完成 <<<".
constexpr const char* kTag = "[mac-rtc][mac-websocket] ";

void modLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void modTagLog(const std::string& text) { modLog(kTag + text); }
void modBeginLog(const char* handler) { modTagLog(std::string(handler) + " 处理开始 >>>"); }
// A handler that returns early leaves a begin line without this end line. The tests use that to
// tell which path was taken, so a new early return or a moved end line changes what the log means.
void modEndLog(const char* handler) { modTagLog(std::string(handler) + " 处理完成 <<<"); }

// The result can be null, so callers test it before they read or write the room state.
std::shared_ptr<QvMeetingSocketModel_MeetingInfo> roomModel() {
  return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
}

bool isMyId(const std::string& accountId) { return QvMeetingSdkConfig::shared().isThisMyId(accountId); }

// The administrator's notice, when due, comes from the command layer.
bool shownByAdmin(const std::shared_ptr<QvMeetingSocketCommandMgr>& commands, const char* command) {
  // Without a command manager the answer is false, and callers fall back to their ordinary toast.
  // The call may itself put the notice on screen, so ask once per push and keep the result.
  return commands && commands->tryDisplayAdminMsgOnHostScreenForCmd(command);
}

// The texts of a request sheet: the microphone's or the camera's.
struct RequestTexts {
  // Besides being shown, the title identifies the request: presentSwitchRequestSheet compares it
  // with the sheet on screen. The two titles must therefore stay different from each other.
  const char* title;
  const char* byHost;
  const char* adminAllFirst;
  const char* adminAllSecond;
  const char* byAdmin;
};
constexpr RequestTexts kMicRequest{"开启麦克风", "主持人请求开启您的麦克风", "系统管理员已请求全员开启麦克风",
                                   "并请求开启您的麦克风", "系统管理员请求开启您的麦克风"};
constexpr RequestTexts kCameraRequest{"开启摄像头", "主持人请求开启您的摄像头", "系统管理员已请求全员开启摄像头",
                                      "并请求开启您的摄像头", "系统管理员请求开启您的摄像头"};

// forAll counts only for an administrator; a host's request gives byHost either way. With byAdmin
// and forAll both true the microphone's text has two lines: 系统管理员已请求全员开启麦克风, then 并请求开启您的麦克风.
QString requestMessage(const RequestTexts& texts, bool byAdmin, bool forAll) {
  if (!byAdmin) return QString::fromUtf8(texts.byHost);
  if (forAll) return QString::fromUtf8(texts.adminAllFirst) + "\n" + QString::fromUtf8(texts.adminAllSecond);
  return QString::fromUtf8(texts.byAdmin);
}

}  // namespace root_moderation

// --- Mute all ---

void QvMeetingRootViewCtl::onMuteAll(bool allowSelfRelieve, const std::string&, const std::string& command,
                                     const std::string& allSoundOffTime) {
  root_moderation::modBeginLog("onMuteAll");
  // Only the answer to the local user's own command is its echo: another
  // host's notice is no echo, even while the own dialog is open or after it
  // was cancelled.
  const bool own = ignoreMuteAll_ && command == "ALL_SOUND_MUTE";
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  if (own) {
    // The echo of the local user's own action: the room model already is what it asked for.
    ignoreMuteAll_ = false;
  } else {
    // Without a room model the two flags are skipped, but the time below is still stored.
    if (const auto info = room.meetingInfoModel()) {
      info->setAllSoundOff(true);
      info->setAllowSelfRelieve(allowSelfRelieve);
    }
    // strtoll gives 0 for text that does not begin with a number, so an empty time is stored as 0;
    // "1700000000123" is stored as 1700000000123.
    room.setAllSoundOffTime(std::strtoll(allSoundOffTime.c_str(), nullptr, 10));
  }
  if (!root_moderation::shownByAdmin(socketCommandMgr_, command.c_str())) {
    // A user who lost the role between sending the command and receiving its echo is no moderator
    // any more and reads the host's wording, yet is not muted, because own still holds.
    const bool moderator = room.amiInitiator() || room.amiCoinitiator();
    WdSDKCommonTool::showSuccessToastOnly(own && moderator ? "已开启全员静音" : "主持人已开启全员静音");
  }
  // Co-hosts are muted as well; the host is not.
  if (!own && !room.amiInitiator()) switchMicrophoneStateWithAllMuteFlag(true);
  root_moderation::modEndLog("onMuteAll");
}

void QvMeetingRootViewCtl::onUnMuteAll(const std::string& operatorAid) {
  root_moderation::modBeginLog("onUnMuteAll");
  // The notice is asked for before the room changes, and the result is kept to decide on the toast
  // at the end.
  const bool byAdmin = root_moderation::shownByAdmin(socketCommandMgr_, "NOTIFY_CANCEL_ALL_SOUND_MUTE");
  if (const auto info = root_moderation::roomModel()) {
    // Both flags go back together: self-unmuting may have been forbidden by the mute and must be
    // allowed again once it ends.
    info->setAllSoundOff(false);
    info->setAllowSelfRelieve(true);
  }
  // The microphone stays as it is: everyone opens their own.
  if (!byAdmin) {
    // An operator who is not in the RTC room gives a null user, which falls to the host's wording.
    const auto operatorUser = meetingManager().userForId(operatorAid);
    WdSDKCommonTool::showSuccessToastOnly(operatorUser && operatorUser->isSelf() ? "已解除全员静音"
                                                                                  : "主持人已解除全员静音");
  }
  root_moderation::modEndLog("onUnMuteAll");
}

// --- Requests to switch the local microphone or camera ---

void QvMeetingRootViewCtl::onAskSoundSwitch(bool askSwitchStatus, const std::string&, const std::string&, uint64_t,
                                            bool forAll) {
  root_moderation::modBeginLog("onAskSoundSwitch");
  // Asked for in both directions and before the state of the microphone is known, so an
  // administrator's notice does not depend on there being something to switch.
  const bool shown = root_moderation::shownByAdmin(socketCommandMgr_, "NOTIFY_ASK_SOUND_SWITCH");
  const auto me = meetingManager().myself();
  // With no local user the microphone counts as off: a close request then does nothing and an open
  // request still shows the sheet.
  const bool on = me && me->audioAvailable();
  if (!askSwitchStatus) {
    // Guards both the switch and the toast, so a repeated close request changes nothing. It also
    // implies that me is set, which the calls below rely on.
    if (on) {
      switchMicrophoneStateWithAllMuteFlag(false);
      // The administrator is named only for a request to this one user. For shown = true and
      // forAll = true the second text, the host's, is used.
      WdSDKCommonTool::showSuccessToastOnly(shown && !forAll ? "您的麦克风已被系统管理员关闭"
                                                             : "您的麦克风已被主持人关闭");
      attendeeInfoChangeAction(me, kAttendeeChangeReload);
      refreshFocusViewVoiceAvailable(false);
      updateCellUiForUser(me->userId());
    }
  } else if (!on) {
    // False means the same request is already on screen; the handler then stops before its end
    // line.
    if (!presentSwitchRequestSheet(false, shown, forAll)) return;
  }
  root_moderation::modEndLog("onAskSoundSwitch");
}

void QvMeetingRootViewCtl::onAskCameraSwitch(bool askSwitchStatus, const std::string&, const std::string&, uint64_t,
                                             bool forAll) {
  root_moderation::modBeginLog("onAskCameraSwitch");
  const bool shown = root_moderation::shownByAdmin(socketCommandMgr_, "NOTIFY_ASK_CAMERA_SWITCH");
  const auto me = meetingManager().myself();
  const bool on = me && me->videoAvailable();
  // Only two of the four combinations act: asked on while off shows the sheet, asked off while on
  // goes to the second branch. The others end with the log line.
  if (askSwitchStatus && !on) {
    if (!presentSwitchRequestSheet(true, shown, forAll)) return;
  } else if (!askSwitchStatus && on) {
    // An administrator closing every camera leaves a host's on: the layer's notice says so.
    const bool adminForAll = shown && forAll;
    if (!adminForAll) stopMyVideo();
    // Three outcomes: no notice gives the host's toast; a notice for this user alone gives the
    // administrator's toast; a notice for all gives no toast and, by the check above, leaves the
    // camera running.
    if (!shown) {
      WdSDKCommonTool::showSuccessToastOnly("您的摄像头已被主持人关闭");
    } else if (!forAll) {
      WdSDKCommonTool::showSuccessToastOnly("您的摄像头已被系统管理员关闭");
    }
  }
  root_moderation::modEndLog("onAskCameraSwitch");
}

// Returns true when a new sheet was put up and false when one for the same device was already
// there. At most one request sheet is kept: a request for the other device replaces the current
// one.
bool QvMeetingRootViewCtl::presentSwitchRequestSheet(bool camera, bool byAdmin, bool forAll) {
  const root_moderation::RequestTexts& texts = camera ? root_moderation::kCameraRequest : root_moderation::kMicRequest;
  const QString title = QString::fromUtf8(texts.title);
  const auto current = crtSheetStyleVc();
  // The same request already is on screen.
  if (current && current->titleStr() == title) return false;
  if (current) current->dismiss();
  // The sheet is answered long after this function has returned. The weak pointer lets the
  // callback do nothing if the window has gone by then, and keeps the callback from holding the
  // window alive.
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  auto sheet = QvIMSheetStyleVC::create(title, root_moderation::requestMessage(texts, byAdmin, forAll),
                                        QStringLiteral("保持关闭"), QStringLiteral("立即开启"),
                                        [weak, camera](bool confirmed, QvIMSheetStyleVC*) {
                                          auto self = weak.lock();
                                          if (!self || !confirmed) return;
                                          if (camera) {
                                            // The button switches over: a camera started meanwhile stays on.
                                            const auto me = self->meetingManager().myself();
                                            if (!me || !me->videoAvailable()) self->qvimFootMenuDidPressVideo();
                                          } else {
                                            self->openMicrophoneOnRequest();
                                          }
                                        });
  sheet->presentOnVc(shared_from_this());
  // The stored sheet is what the next request compares its title with, so leaving this out would
  // stack up repeated requests.
  setCrtSheetStyleVc(sheet);
  return true;
}

void QvMeetingRootViewCtl::openMicrophoneOnRequest() {
  // Checked on confirmation, not when the request arrives, because devices can come and go while
  // the sheet is open. An empty list ends in the tip, before permission is asked for.
  if (meetingManager().microphoneList().empty()) {
    WdSDKCommonTool::showSuccessToastOnly(kNoMicrophoneTip);
    return;
  }
  // The refreshes run from the callback, which receives the window and the user as arguments. It
  // captures nothing, so it adds no pointer to the window that could outlive it.
  startMyAudioWhenPermitted([](QvMeetingRootViewCtl& self, const std::shared_ptr<QvMUserModel>& me) {
    if (QvIMFootMenu* menu = self.qvimFootMenu()) menu->refreshDisplay();
    self.screenShareMenuRefreshWhenAudioStatuChange();
    self.attendeeInfoChangeAction(me, kAttendeeChangeReload);
    self.refreshFocusViewVoiceAvailable(true);
  });
}

// --- Roles ---

void QvMeetingRootViewCtl::onRespSetRole(const std::string&, uint64_t originalRole, uint64_t targetRole,
                                         bool result) {
  // Roles are bit masks, so they are tested with & and further bits, such as the creator's, do not
  // disturb the result. A successful host transfer gets no toast here; onNotifyRoleChange
  // announces it.
  if (result) {
    if (targetRole & QvMUserModel::kRoleCoHost) {
      WdSDKCommonTool::showSuccessToastOnly("设为联席主持人成功");
    } else if ((originalRole & QvMUserModel::kRoleCoHost) && (targetRole & QvMUserModel::kRoleAttendee)) {
      WdSDKCommonTool::showSuccessToastOnly("取消联席主持人成功");
    }
    return;
  }
  // A refused cancellation has neither bit in its target role and passes through silently.
  if (targetRole & QvMUserModel::kRoleHost) {
    WdSDKCommonTool::showFailureToastOnly("设为主持人失败");
  } else if (targetRole & QvMUserModel::kRoleCoHost) {
    WdSDKCommonTool::showFailureToastOnly("设为联席主持人失败");
  }
}

void QvMeetingRootViewCtl::onNotifyRoleChange(bool, const std::string& targetAccountId, uint64_t targetRole,
                                              const std::string&) {
  root_moderation::modBeginLog("onNotifyRoleChange");
  QvMeetingManager& manager = meetingManager();
  const auto me = manager.myself();
  // Taken before changeRole, because me is the shared user object and shows the new role
  // afterwards. wasHost and the toast about a cancelled co-host depend on this older value.
  const uint64_t before = me ? me->role() : 0;
  if (!manager.userForId(targetAccountId)) {
    root_moderation::modLog("[mac-rtc] 当前成员Kelvara还未入会，更新缓存中该成员角色信息");
    auto& cache = QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary();
    const auto cached = cache.find(targetAccountId);
    // find is used rather than operator[], which would insert an empty record for an unknown
    // account. Such a participant has no row or view to refresh, so the handler ends here.
    if (cached != cache.end() && cached->second) cached->second->setRole(targetRole);
    return;
  }
  // Giving the host role to someone else also takes it from the local user. That is why the branch
  // below asks me for its role and does not compare targetAccountId.
  manager.changeRole(targetRole, targetAccountId);
  attendeeListVc()->subtitleCtrl()->attendeeRoleDidChange();
  const bool wasHost = (before & QvMUserModel::kRoleHost) != 0;
  // The local copy keeps the command manager alive for the rest of this handler, even if the
  // member is replaced during one of the calls.
  const std::shared_ptr<QvMeetingSocketCommandMgr> commands = socketCommandMgr_;

  if (me && me->isInitiator()) {
    // A repeated notice for a user who already is host must not query the waiting room again.
    if (!wasHost) {
      noShowWaitRoom_ = false;
      if (commands) commands->waitRoomQuery();
      // Built for an attendee: it lacks the members' switch.
      if (QvIMPopMenuView* menu = subtitleMenu()) menu->close();
    }
    // The countdown tip was hidden while the local user was not host.
    const auto& tip = extendTipToast();
    // Comes back only when the user has not acknowledged it and more than the last minute is left:
    // 300 s shows it, exactly 60 s does not.
    if (tip && !knowExtendTip_ && tip->currentTime() > kLastMinuteSeconds && tip->view()) tip->view()->show();
  } else {
    // This branch runs for any role notice while the local user is not host, even one about
    // somebody else, so its calls must tolerate that nothing is open.
    closeHostOnlyPrompts();
    waitRoomCountChange();
    setWaitRoomBadges(0);
    // Restricted to the loss of the host role: a co-host keeps the focus alert and the subtitles
    // when other people's roles change.
    if (wasHost) {
      if (QvIMCommonAlertView* alert = focusAlert()) alert->hideSelf();
      const auto info = root_moderation::roomModel();
      // An absent room model counts as attendees not being allowed, so the subtitles are switched
      // off then too.
      if (QvIMSubtitleManager::shared().getSubtitleStatus() && !(info && info->attendeeSubtitlesStatus())) {
        // Set before the command goes out, so that the flag already holds when the answer comes.
        closeByInitial_ = true;
        if (commands) commands->switchSubtitles(false);
      }
    }
  }

  const auto target = manager.userForId(targetAccountId);
  // The local user's new role is tested from host downwards. A cancelled co-host can only be
  // recognised by the role held before, since the new one has lost the bit.
  if (root_moderation::isMyId(targetAccountId)) {
    if (target && target->isInitiator()) {
      WdSDKCommonTool::showSuccessToastOnly("您已成为主持人");
    } else if (target && target->isCoinitiator()) {
      WdSDKCommonTool::showSuccessToastOnly("您已被设为联席主持人");
    } else if (before & QvMUserModel::kRoleCoHost) {
      WdSDKCommonTool::showSuccessToastOnly("您已被取消联席主持人");
    }
  } else if (target && target->isInitiator()) {
    WdSDKCommonTool::showSuccessToastOnly("“" + target->name() + "”已成为新的主持人");
  }

  // The second argument is the kind of change: 0 here for the role, 1 for a name in
  // onNotifyChangeName.
  if (target) attendeeInfoChangeAction(target, 0);
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshWhenRoleChange();
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshDisplay();
  meetingFocusView()->reloadFocusViewWhenRoleChange();
  root_moderation::modEndLog("onNotifyRoleChange");
}

void QvMeetingRootViewCtl::closeHostOnlyPrompts() {
  if (const auto options = endMeetingOptionVc()) options->dismiss();
  if (lastMinutesAlert_) {
    lastMinutesAlert_->dismiss();
    // Dropping the pointer lets a second call skip this alert.
    lastMinutesAlert_.reset();
  }
  hideExtendPrompts();
  if (QvIMWaittingRoomAlertView* notice = waitToastAlert()) notice->dismissSelf();
  if (QvIMPopMenuView* menu = safePopMenu()) menu->close();
  if (QvIMPopMenuView* menu = subtitleMenu()) menu->close();
}

// --- Renames ---

void QvMeetingRootViewCtl::onRespChangeName(const std::string&, const std::string&, const std::string&,
                                            const std::string&, bool result) {
  // Success is silent here, because onNotifyChangeName tells the user about it.
  if (!result) WdSDKCommonTool::showFailureToastOnly("您输入的内容包含敏感成分，请重新输入");
}

void QvMeetingRootViewCtl::onNotifyChangeName(const std::string& accountId, const std::string& modifierId,
                                              const std::string& newName, const std::string&, bool examine) {
  root_moderation::modBeginLog("onNotifyChangeName");
  // Shared by the two paths below, for participants in the RTC room and for those still on their
  // way, so both give the same messages.
  const auto toast = [&] {
    const bool mine = root_moderation::isMyId(accountId);
    // Tested first, because a held name can carry the local user as modifier; otherwise its owner
    // would read that the rename succeeded.
    if (examine || WdSDKCommonTool::isNULL(modifierId)) {
      if (mine) WdSDKCommonTool::showSuccessToastOnly("您输入的名称包含敏感成分，请重新输入");
    } else if (root_moderation::isMyId(modifierId)) {
      WdSDKCommonTool::showSuccessToastOnly("修改名称成功");
    } else if (mine && !root_moderation::shownByAdmin(socketCommandMgr_, "NOTIFY_CHANGE_NAME")) {
      WdSDKCommonTool::showSuccessToastOnly("您已被主持人改名为 \"" + newName + "\"");
    }
  };

  QvMeetingManager& manager = meetingManager();
  const auto user = manager.userForId(accountId);
  if (!user) {
    root_moderation::modLog("[mac-rtc] 当前成员Kelvara还未入会，更新缓存该成员名称");
    auto& cache = QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary();
    const auto cached = cache.find(accountId);
    if (cached != cache.end() && cached->second) cached->second->setName(newName);
    toast();
    return;
  }
  root_moderation::modLog("[mac-rtc] 更新会中成员名称 -> changeName:attendee:");
  user->setName(newName);
  // A shared screen is a user of its own, kept under the account ID plus a suffix, for example
  // "B1+sub", and would otherwise keep the old name.
  if (const auto share = manager.userForId(accountId + QvMeetingManager::kSubStreamSuffix)) share->setName(newName);
  // Sorting waits until both entries carry the new name.
  manager.sortUsersSet();
  toast();
  if (subtitleCtrl_) subtitleCtrl_->refreshWhenNameChange(accountId);
  attendeeListVc()->subtitleCtrl()->attendeeNameDidChange(accountId);
  attendeeInfoChangeAction(user, 1);
  updateCellUiForUser(accountId);
  if (const auto info = root_moderation::roomModel(); info && info->waterMark()) watermarkViewDisplay(true);
  root_moderation::modEndLog("onNotifyChangeName");
}

// --- Removal ---

void QvMeetingRootViewCtl::onRespKick(const std::string& targetAccountId, bool) {
  // The answer reaches the one who asked as well: only the removed participant leaves.
  if (!targetAccountId.empty() && !root_moderation::isMyId(targetAccountId)) {
    // An empty target does not reach this branch and counts as the local user.
    root_moderation::modTagLog("onRespKick 移除的成员不是本人：" + targetAccountId);
    return;
  }
  // The service is told before the RTC room is left; in the tests this arrives as one OVER command
  // of type "2".
  if (socketCommandMgr_) socketCommandMgr_->leaveMeeting(false);
  // The RTC room's exit event does the clean-up.
  meetingManager().exitRoom();
}

// --- Lock, mute on join, share range ---

void QvMeetingRootViewCtl::onNotifyLock(const std::string& operatorAid, const std::string& switchStatus) {
  root_moderation::modBeginLog("onNotifyLock");
  // Stored before the refreshes, so that views reading the room model find the new state.
  if (const auto info = root_moderation::roomModel()) info->setLock(switchStatus);
  attendeeListVc()->meetSetChange();
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshWhenMeetLockChange();
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshWhenMeetLockChange();
  const bool byMe = root_moderation::isMyId(operatorAid);
  // Any status containing "on" is a lock; "off" does not contain it.
  if (switchStatus == "on" || switchStatus.find("on") != std::string::npos) {
    WdSDKCommonTool::showSuccessToastOnly(byMe ? "已开启会议锁定" : "主持人已开启会议锁定");
  } else if (unlockFromInvite_) {
    // Unlocked only to copy the invitation: the copy is what the user waits for.
    unlockFromInvite_ = false;
    QvIMInviteAttendeeAlertCtrl::copyCurrentMeetingInfo();
    WdSDKCommonTool::showSuccessToastOnly(kInviteCopied);
    return;
  } else {
    WdSDKCommonTool::showSuccessToastOnly(byMe ? "已解除会议锁定" : "主持人已解除会议锁定");
  }
  root_moderation::modEndLog("onNotifyLock");
}

void QvMeetingRootViewCtl::onNotifySetMuteWhenJoin(bool switchStatus) {
  if (const auto info = root_moderation::roomModel()) info->setMuteWhenJoin(switchStatus);
}

void QvMeetingRootViewCtl::onNotifySetShareRange(int64_t shareRange) {
  // Called for the notice alone; the new range is stored whatever the answer is.
  root_moderation::shownByAdmin(socketCommandMgr_, "NOTIFY_SET_SHARE_RANGE");
  if (const auto info = root_moderation::roomModel()) info->setShareRange(static_cast<uint64_t>(shareRange));
}
