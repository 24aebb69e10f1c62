// The RTC room as the root controller drives and follows it: the entry, its
// result, a lost and a regained link, network quality, SDK errors and the exit.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/rtc_bridge/qvim_mervo_connect_manager.h"

QvMeetingManager& QvMeetingRootViewCtl::meetingManager() const {
  return meetingManagerForTesting_ ? *meetingManagerForTesting_ : QvMeetingManager::shared();
}

void QvMeetingRootViewCtl::onEnterMeetingResult(const std::string&, const std::string&) {}
void QvMeetingRootViewCtl::onRtcEnterRoom(int32_t) {}
void QvMeetingRootViewCtl::onRtcSendFirstLocalAudioFrame() {}
void QvMeetingRootViewCtl::onRtcReconnectSuccess() {}
void QvMeetingRootViewCtl::onRtcConnectLost() {}
void QvMeetingRootViewCtl::onNetworkQualityWithUserId(const std::string&, uint64_t) {}
void QvMeetingRootViewCtl::showMERVOWeakTip() {}
void QvMeetingRootViewCtl::onRtcError(const std::string&, const std::string&) {}
void QvMeetingRootViewCtl::onRtcExitRoom(int32_t) {}
void QvMeetingRootViewCtl::onRtcCleaningStateComplete() {}
void QvMeetingRootViewCtl::openMeetingSocket() { connectWebSocket(); }
void QvMeetingRootViewCtl::resyncMeetingSocket(const std::string&) {}
void QvMeetingRootViewCtl::showEnterFailedAlert(bool) {}
void QvMeetingRootViewCtl::reactToLostLink(int64_t) {}
void QvMeetingRootViewCtl::onNetworkQualityOnMain(uint64_t) {}
QWidget* QvMeetingRootViewCtl::meetingContentView() const { return nullptr; }
