// Targets of the meeting window that its later parts (foot menu, video
// layout, right-hand column, audio upload) complete in place.
// Each does the least that the RTC entry and the room state need.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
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

// The screen-share button's accessory (right-hand panels).
void QvMeetingRootViewCtl::qvimFootMenuDidPressScreenShareAccessory(QWidget*) {
  targetLog("[mac-rtc] qvimFootMenuDidPressScreenShareAccessory");
}

