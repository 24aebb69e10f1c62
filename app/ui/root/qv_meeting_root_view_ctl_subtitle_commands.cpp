// The meeting commands of the subtitles and the host's side of the waiting
// room: the service's replies to switching subtitles and choosing their
// languages, the subtitle messages, and the waiting list as people arrive,
// are admitted, removed or leave.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"

#include <nlohmann/json.hpp>

namespace root_subtitle_commands {

// Used by the subtitle handlers too, whatever the name says. The tests search the flow log for
// these exact texts, so rewording a message breaks them.
void waitLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

QvMeetingCrtRoomInfoMgr& waitRoom() { return QvMeetingCrtRoomInfoMgr::shared(); }

// Checked first by each waiting-room reply and notice handler and read afresh each time, so a role
// change counts from the next command. The tests expect a co-host to be turned away like an
// attendee.
bool amHost() { return QvMeetingCrtRoomInfoMgr::shared().amiInitiator(); }

// Takes no state itself: callers set the new state on the entry first and redraw second. An entry
// without a cell is skipped and keeps just its state.
void redrawWaitRow(const std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>& entry) {
  if (entry && entry->waitCell()) entry->waitCell()->updateStatu();
}

}  // namespace root_subtitle_commands

namespace subcmd = root_subtitle_commands;

// --- Waiting room (host only) ---

void QvMeetingRootViewCtl::onNotifyWaitRoomAttendeeJoin(const nlohmann::json& data) {
  if (!subcmd::amHost()) return;
  const auto arrived = QvMeetingSocketModel_InWaitRoomAttendee::fromJson(data);
  if (!arrived) return;
  QvMeetingCrtRoomInfoMgr& room = subcmd::waitRoom();
  // The lookup by account id keeps one entry per person. When somebody is already listed, the
  // freshly parsed entry is dropped and the listed one is reused.
  if (const auto listed = room.waitRoomAttendeeOfAccountId(arrived->accountId())) {
    // Still waiting: the service repeats itself.
    if (listed->attendeeStatu() != QvIMMasterInWaitRoomCell::kStatuAdmitting) return;
    subcmd::waitLog("[mac-rtc][mac-wait] 新增成员-该成员已经存在");
    // 0 is the waiting state. An admitted person who turns up again goes back to it without
    // touching unread count, badge or notice, because the host has already been told of this
    // person.
    listed->setAttendeeStatu(0);
    waitRoomCountChange();
  } else {
    subcmd::waitLog("[mac-rtc][mac-wait] 新增成员-该成员不存在");
    arrived->setAttendeeStatu(0);
    // An open page is not enough, since it may be showing its attendee tab. With the waiting tab
    // hidden and 1 unread, an arrival gives 2 and the badge shows 2; with the tab shown the count
    // goes to 0.
    if (checkAttendeeIsOpen() && attendeeListVc()->isShowWaitRoom()) {
      room.setWaitRoomUnRead(0);
      arrived->setHasRead(true);
    } else {
      room.setWaitRoomUnRead(room.waitRoomUnRead() + 1);
      setWaitRoomBadges(room.waitRoomUnRead());
    }
    // The read mark is already set here, as the recount after somebody leaves depends on it.
    // Adding comes before the notice is updated, so that the notice counts the newcomer as well.
    room.waitRoomAddAttendee(arrived);
    // The host's wish for no reminders suppresses just this notice; the list, the unread count and
    // the badge go on as usual.
    if (!noShowWaitRoom()) updateWaitToastView();
    waitRoomCountChange();
  }
  attendeeListVc()->waitRoomUpdateBottomStatu();
}

void QvMeetingRootViewCtl::onResponseStartWaitingRoom(bool result) {
  // A failed opening is dropped silently, so the stored switch and the unread count stay as they
  // were.
  if (!subcmd::amHost() || !result) return;
  WdSDKCommonTool::showSuccessToastOnly(kWaitRoomOpenedTip);
  if (const auto info = subcmd::waitRoom().meetingInfoModel()) info->setWaitingRoom(true);
  subcmd::waitRoom().setWaitRoomUnRead(0);
}

// Entries change state but stay in the list, so no count changes here. Callers refresh the page's
// bottom status themselves.
void QvMeetingRootViewCtl::markAllWaitingAdmitted() {
  for (const auto& entry : subcmd::waitRoom().waitRoomAttendeeList()) {
    entry->setAttendeeStatu(QvIMMasterInWaitRoomCell::kStatuAdmitting);
    subcmd::redrawWaitRow(entry);
  }
}

void QvMeetingRootViewCtl::onResponseCloseWaitingRoom(bool result) {
  if (!subcmd::amHost() || !result) return;
  QvMeetingCrtRoomInfoMgr& room = subcmd::waitRoom();
  // The reply says only whether closing worked. What happens to the people still waiting was
  // decided beforehand and is remembered in this flag; a failed reply has returned above and
  // leaves it set.
  if (allEnterWhenClose()) {
    subcmd::waitLog("[mac-rtc][mac-wait] 关闭等候室-全部准入流程");
    // Spent with this reply: the next closing removes everybody unless the flag is set again.
    setAllEnterWhenClose(false);
    markAllWaitingAdmitted();
    attendeeListVc()->waitRoomUpdateBottomStatu();
  } else {
    subcmd::waitLog("[mac-rtc][mac-wait] 关闭等候室-全部移除流程");
    // Only this branch shortens the list, hence the count change; after admitting, the same people
    // are still listed.
    room.setWaitRoomAttendeeList({});
    waitRoomCountChange();
  }
  room.setWaitRoomUnRead(0);
  setWaitRoomBadges(0);
  WdSDKCommonTool::showSuccessToastOnly(kWaitRoomClosedTip);
  if (const auto info = room.meetingInfoModel()) info->setWaitingRoom(false);
}

// Only types "1" and "2" take the person off the list; with another type the notice is logged and
// nothing else happens. The first and last arguments are ignored.
void QvMeetingRootViewCtl::onNotifyQuitWaitingRoom(const std::string&, const std::string& targetAccountId,
                                                   const std::string& type, const std::string&) {
  if (!subcmd::amHost()) return;
  subcmd::waitLog("[mac-rtc][mac-wait] 离开等候室");
  if (type != "1" && type != "2") return;
  QvMeetingCrtRoomInfoMgr& room = subcmd::waitRoom();
  room.waitRoomRemoveAttendee(targetAccountId);
  // Refreshes a notice that is already up and never raises one. The removal above comes first, so
  // with three waiting and one leaving it shows 2.
  if (waitToastAlert() && room.waitRoomCount() > 0) updateWaitToastView();
  waitRoomCountChange();
  // Recounted from the read marks and not lowered by one, because the leaver may have been read.
  // With a stored 3, W2 read and W3 leaving, only W1 is left unread and the result is 1.
  room.setWaitRoomUnRead(room.waitRoomUnReadCount());
  setWaitRoomBadges(room.waitRoomUnRead());
}

// The admitted person stays listed in the admitting state. An id that is not listed changes no
// entry, but the bottom status is refreshed all the same.
void QvMeetingRootViewCtl::onResponseWaitingRoomEnterMeeting(bool result, const std::string& targetAccountId) {
  if (!subcmd::amHost() || !result) return;
  subcmd::waitLog("[mac-rtc][mac-wait] 准入等候室");
  if (const auto entry = subcmd::waitRoom().waitRoomAttendeeOfAccountId(targetAccountId)) {
    entry->setAttendeeStatu(QvIMMasterInWaitRoomCell::kStatuAdmitting);
    subcmd::redrawWaitRow(entry);
  }
  attendeeListVc()->waitRoomUpdateBottomStatu();
}

// In contrast to a failed admission, a failed removal is reported to the host, and the list is
// kept.
void QvMeetingRootViewCtl::onResponseRemoveWaitingRoom(bool result, const std::string& targetAccountId) {
  if (!subcmd::amHost()) return;
  if (!result) {
    WdSDKCommonTool::showSuccessToastOnly(kWaitRemoveFailedTip);
    return;
  }
  subcmd::waitLog("[mac-rtc][mac-wait] 移除等候室");
  subcmd::waitRoom().waitRoomRemoveAttendee(targetAccountId);
  waitRoomCountChange();
}

void QvMeetingRootViewCtl::onResponseAllWaitingRoomEnterMeeting(bool result) {
  if (!subcmd::amHost() || !result) return;
  subcmd::waitLog("[mac-rtc][mac-wait] 全部准入");
  markAllWaitingAdmitted();
  attendeeListVc()->waitRoomUpdateBottomStatu();
}

void QvMeetingRootViewCtl::onResponseAllRemoveWaitingRoom(bool result) {
  if (!subcmd::amHost()) return;
  if (!result) {
    WdSDKCommonTool::showSuccessToastOnly(kWaitRemoveAllFailedTip);
    return;
  }
  subcmd::waitLog("[mac-rtc][mac-wait] 全部移除");
  subcmd::waitRoom().setWaitRoomAttendeeList({});
  waitRoomCountChange();
}

void QvMeetingRootViewCtl::onResponseQueryWaitingRoom(bool waitingRoom, const nlohmann::json& accountList) {
  if (!subcmd::amHost()) return;
  subcmd::waitLog("[mac-rtc][mac-wait] 查询等候室状态和成员");
  QvMeetingCrtRoomInfoMgr& room = subcmd::waitRoom();
  if (const auto info = room.meetingInfoModel()) info->setWaitingRoom(waitingRoom);
  std::vector<QvMeetingCrtRoomInfoMgr::WaitRoomAttendeePtr> list;
  // Anything but an array leaves the new list empty, so the old entries are replaced by nothing
  // and not kept.
  if (accountList.is_array()) {
    for (const auto& element : accountList) {
      auto entry = QvMeetingSocketModel_InWaitRoomAttendee::fromJson(element);
      if (!entry) continue;
      // The index is the position among the entries that parsed. If the second of three elements
      // fails, the other two get 0 and 1, without a gap.
      entry->setColorIndex(static_cast<int64_t>(list.size()));
      list.push_back(std::move(entry));
    }
  }
  room.setWaitRoomAttendeeList(list);
  if (!list.empty() && !noShowWaitRoom()) updateWaitToastView();
  waitRoomCountChange();
  attendeeListVc()->waitRoomUpdateBottomStatu();
  // With the waiting tab in view the count is zeroed and the method ends before the badge is set.
  if (checkAttendeeIsOpen() && attendeeListVc()->isShowWaitRoom()) {
    room.setWaitRoomUnRead(0);
    return;
  }
  // After a query everybody listed counts as unread.
  room.setWaitRoomUnRead(room.waitRoomCount());
  setWaitRoomBadges(room.waitRoomUnRead());
}

// --- Subtitles ---

void QvMeetingRootViewCtl::onMessage(const nlohmann::json& message) {
  dealWithSubtitleMessage(message);
  // The transcript keeps every message, whether its tab is shown or not.
  attendeeListVc()->subtitleCtrl()->dealWithNewDic(message);
}

// The service speaks in codes such as "cn", while the manager stores the name found for the code,
// such as "中文". The last flag is ignored.
void QvMeetingRootViewCtl::onResponseSetSubtitlesLang(bool result, const std::string& lang, bool) {
  if (!result) return;
  QvIMSubtitleManager& manager = QvIMSubtitleManager::shared();
  manager.setSubtitleSpeakLanguage(manager.getNameFromLang(lang));
  if (setSpeakByUser_) {
    // The speech language was chosen for the user: translation follows it, once.
    setSpeakByUser_ = false;
    // Sends the code, not the name. The open window is not refreshed on this path; that happens
    // when the reply reaches onResponseSetSubtitlesTranslateLang.
    if (socketCommandMgr_) socketCommandMgr_->setSubtitlesTranslateLanguage(lang, true);
    return;
  }
  if (const auto ctrl = manager.subtitleCtrl()) ctrl->refreshWhenConfigChange();
}

void QvMeetingRootViewCtl::onResponseSetSubtitlesTranslateLang(bool result, const std::string& lang,
                                                               bool switchStatus) {
  if (!result) return;
  QvIMSubtitleManager& manager = QvIMSubtitleManager::shared();
  // When translation is off the language in the reply is ignored: "en" with a false switch stores
  // the no-translation text.
  manager.setSubtitleTransportLanguage(switchStatus ? manager.getNameFromLang(lang)
                                                    : std::string(QvIMSubtitleManager::kNoTranslation));
  if (const auto ctrl = manager.subtitleCtrl()) ctrl->refreshWhenConfigChange();
}

void QvMeetingRootViewCtl::refreshSubtitleButtons() {
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshWhenSubtitleStatusChange();
  if (QvIMScreenShareCtlMenu* toolbar = screenshareCtlMenu()) toolbar->refreshWhenSubtitleStatusChange();
}

void QvMeetingRootViewCtl::onResponseSwitchSubtitles(bool result, bool switchStatus) {
  if (!result) return;
  QvIMSubtitleManager& manager = QvIMSubtitleManager::shared();
  if (switchStatus) {
    // Stored before refreshSubtitleButtons, which passes no value along and only says that the
    // status changed. Switching off keeps the same order.
    manager.setSubtitleStatus(true);
    subcmd::waitLog("[mac-rtc][mac-websocket] 开启字幕成功");
    // Has to leave subtitleCtrl_ set, as the next line uses it unchecked. A repeated switch-on is
    // expected to keep the controller and its window.
    createSubtitleCtrl();
    subtitleCtrl_->showSubtitleWindow();
    // The language replies find the window to refresh through the manager.
    manager.setSubtitleCtrl(subtitleCtrl_);
    refreshSubtitleButtons();
    return;
  }
  subcmd::waitLog("[mac-rtc][mac-websocket] 关闭字幕成功");
  manager.setSubtitleStatus(false);
  // The flag was set when the host's withdrawal arrived and picks the toast. It is cleared right
  // after, so that a later switch-off by the user is not blamed on the host.
  WdSDKCommonTool::showSuccessToastOnly(closeByInitial_ ? kSubtitleForbiddenTip : kSubtitleClosedTip);
  closeByInitial_ = false;
  if (subtitleCtrl_) subtitleCtrl_->hideSubtitleWindow();
  subtitleCtrl_.reset();
  refreshSubtitleButtons();
}

void QvMeetingRootViewCtl::onNotifySwitchAttendeeSubtitles(bool result, bool switchStatus) {
  if (!result) return;
  // Stored before the check below, so the host's own record of the permission follows too.
  if (const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel())
    info->setAttendeeSubtitlesStatus(switchStatus);
  if (subcmd::amHost() || !QvIMSubtitleManager::shared().getSubtitleStatus()) return;
  // Any change of the permission switches an attendee's subtitles off; only a
  // withdrawal names the host in the toast.
  if (!switchStatus) closeByInitial_ = true;
  // Only asks the service. The window stays until the reply reaches onResponseSwitchSubtitles,
  // which also reads closeByInitial_.
  if (socketCommandMgr_) socketCommandMgr_->switchSubtitles(false);
}
