// Targets of the meeting window that its later parts (foot menu, video
// layout, share toolbar, right-hand column, audio upload) complete in place.
// Each does the least that the RTC entry and the room state need.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"

namespace {

void targetLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

}  // namespace

void QvMeetingRootViewCtl::switchMicrophoneStateWithAllMuteFlag(bool allMute) {
  targetLog(std::string("[mac-rtc] switchMicrophoneStateWithAllMuteFlag:") + (allMute ? "1" : "0"));
  QvMeetingManager& manager = QvMeetingManager::shared();
  if (allMute) {
    manager.stopMyAudio();
  } else {
    manager.startMyAudio();
  }
}

void QvMeetingRootViewCtl::qvimFootMenuDidPressVideo() {
  targetLog("[mac-rtc] qvimFootMenuDidPressVideo");
  QvMeetingManager& manager = QvMeetingManager::shared();
  if (const auto me = manager.myself()) manager.startVideoForUser(me);
}

void QvMeetingRootViewCtl::reloadFocusView(const std::string& reason) {
  targetLog("[mac-rtc][mac-ui] reloadFocusView:" + reason);
}

void QvMeetingRootViewCtl::updateSubviewsLayout() {}

void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressExit() {
  targetLog("[mac-rtc] qvimScreenShareCtlMenuDidPressExit");
  QvMeetingManager::shared().stopScreenShare();
}

void QvMeetingRootViewCtl::qvInMeetingCtrlHideRightCtrl() { targetLog("[mac-rtc] qvInMeetingCtrlHideRightCtrl"); }

void QvMeetingRootViewCtl::configAudioCallback() { targetLog("[mac-rtc][mac-audio] configAudioCallback"); }
