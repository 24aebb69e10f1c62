// Targets of the meeting window that its later parts (foot menu, video
// layout, right-hand column, audio upload) complete in place.
// Each does the least that the RTC entry and the room state need.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "platform/video/capture/capture_device.h"

namespace {

void targetLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

}  // namespace

// The foot menu redraws the microphone or camera (foot menu).
void QvMeetingRootViewCtl::footMenuRefreshWhenAudioStatuChange() {
  targetLog("[mac-rtc] footMenu refreshWhenAudioStatuChange");
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshWhenAudioStatuChange();
}
void QvMeetingRootViewCtl::footMenuRefreshWhenVideoStatuChange() {
  targetLog("[mac-rtc] footMenu refreshWhenVideoStatuChange");
  if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshWhenVideoStatuChange();
}

// The attendee list redraws the participant (attendee list).
void QvMeetingRootViewCtl::attendeeInfoChangeAction(const std::shared_ptr<QvMUserModel>& user, int type) {
  targetLog("[mac-rtc] attendeeInfoChangeAction:" + (user ? user->userId() : std::string()) + " andType:" +
            std::to_string(type));
}

// The subtitle settings (subtitles): none yet.
void QvMeetingRootViewCtl::showSubtitleConfigView(QWidget*, bool isShare) {
  targetLog(std::string("[mac-rtc] showSubtitleConfigViewWith:isShare:") + (isShare ? "1" : "0"));
}

// The screen-share button's accessory, the attendee list and chat (right-hand panels).
void QvMeetingRootViewCtl::qvimFootMenuDidPressScreenShareAccessory(QWidget*) {
  targetLog("[mac-rtc] qvimFootMenuDidPressScreenShareAccessory");
}
void QvMeetingRootViewCtl::qvimFootMenuDidPressAttendee() { targetLog("[mac-rtc] qvimFootMenuDidPressAttendee"); }
void QvMeetingRootViewCtl::qvimFootMenuDidPressChat() {
  targetLog("[mac-rtc] qvimFootMenuDidPressChat");
  if (QvIMFootMenu* menu = qvimFootMenu()) {
    menu->setNoReadNum(0);
    menu->reloadNoReadMsgView();
  }
}

// Brings the participants' focus marks in line with the room's focus video (video layout).
void QvMeetingRootViewCtl::dealWithFocusStatu() { targetLog("[mac-rtc][mac-focus] dealWithFocusStatu"); }

// The right-hand panel refreshes its lists after a room state (right-hand panel).
void QvMeetingRootViewCtl::reconnectMeetingUploadAction() { targetLog("[mac-rtc] reconnectMeetingUploadAction"); }

// The right-hand panel adds a joined participant (right-hand panel).
void QvMeetingRootViewCtl::joinMeetingUploadAction(const std::shared_ptr<QvMUserModel>& user) {
  targetLog("[mac-rtc] joinMeetingUploadAction:" + (user ? user->userId() : std::string()));
}

// The right-hand panel's waiting-room count (waiting room).
void QvMeetingRootViewCtl::waitRoomCountChange() { targetLog("[mac-rtc][mac-wait] waitRoomCountChange"); }

// The subtitle window controller exists only once subtitles are on (subtitles): none yet.
bool QvMeetingRootViewCtl::hasSubtitleCtrl() const { return false; }

void QvMeetingRootViewCtl::qvInMeetingCtrlHideRightCtrl() { targetLog("[mac-rtc] qvInMeetingCtrlHideRightCtrl"); }

// Will turn subtitles off and hide their window; only logs for now.
void QvMeetingRootViewCtl::hideSubtitleWindow() { targetLog("[mac-rtc] hideSubtitleWindow"); }

// The right-hand panel's attendee tab redraws its counts (right-hand panel).
void QvMeetingRootViewCtl::attendeeCountChangeAction() { targetLog("[mac-rtc] attendeeCountChangeAction"); }

// The chat learns that the participant left (right-hand panel).
void QvMeetingRootViewCtl::attendeeLiveRoomInChat(const std::shared_ptr<QvMUserModel>& user) {
  targetLog("[mac-rtc] attendeeLiveRoomInChat:" + (user ? user->userId() : std::string()));
}

// The attendee list redraws its microphone levels (right-hand panel); the
// reports come every second, so it logs nothing.
void QvMeetingRootViewCtl::refreshAttendeeWhenMicInputChange(const std::vector<std::shared_ptr<QvMUserModel>>&) {}

// The attendee tab's own window (right-hand panel): none yet.
std::shared_ptr<platform::ui::Window> QvMeetingRootViewCtl::attendeeVcWindow() const { return nullptr; }

// The tile menu's commands (tile-menu actions): none carried out yet.
void QvMeetingRootViewCtl::configDownTitleViewClickWithDownModel(const std::shared_ptr<QvDownTitleModel>& row,
                                                                 const std::shared_ptr<QvMUserModel>& user) {
  targetLog("[mac-rtc] configDownTitleViewClickWithDownModel:" + std::to_string(row ? row->type() : 0) +
            " userModel:" + (user ? user->userId() : std::string()));
}
