// The local microphone and camera: switching them at the RTC room and the
// meeting service, the transcription uploader's health and its warning, and
// the upkeep of capture permissions and cached preferences.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qvim_process_helper.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "platform/video/capture/capture_device.h"

#include <QString>

namespace {

void mediaLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Anything other than Authorized gives false, so NotDetermined, where the user has not answered
// yet, is treated like a refusal.
bool captureAuthorised(const char* mediaType) {
  return platform::video::CaptureDevice::authorizationStatusForMediaType(mediaType) ==
         platform::video::AuthorizationStatus::Authorized;
}

}  // namespace

// --- Transcription uploader ---

void QvMeetingRootViewCtl::configAudioCallback() {
  // Each call builds a new uploader and gives it its success block before the room info manager
  // receives it.
  auto transmission = QvMAudioTransmission::create();
  // The uploader reports from its own thread.
  transmission->setSuccessBlock([weak = weakSelf()] {
    // Widgets may only be touched on the main thread, hence the hop. Both lambdas hold a weak
    // pointer, so a late report neither keeps the controller alive nor reaches one that is gone.
    WdSDKCommonTool::performOnMainThread([weak] {
      auto self = weak.lock();
      if (!self) return;
      mediaLog("[mac-rtc][mac-mervo] 音频回调正常 ");
      if (QvIMAudioWrongView* notice = self->audioInfoView()) {
        notice->hide();
        notice->deleteLater();
        self->setAudioInfoView(nullptr);
      }
      if (self->audioInfoPopShown()) self->dismissAudioInfoPop();
      self->setAudioSwitched(false);
    });
  });
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(std::move(transmission));
}

// --- Microphone ---

void QvMeetingRootViewCtl::switchMicrophoneStateWithAllMuteFlag(bool allMute) {
  // With allMute set this only ever switches off, even if the microphone is off already; without
  // it, audioAvailable() decides the direction. Off is finished within this call, while on
  // continues in startMyAudioWhenPermitted() once permission is answered.
  mediaLog(std::string("[mac-rtc] switchMicrophoneStateWithAllMuteFlag:") + (allMute ? "1" : "0"));
  // Before the room entry completes nothing changes, not even a warning that is already showing.
  if (!onEnterRoomComplete_) return;
  if (QvIMAudioWrongView* notice = audioInfoView()) {
    // deleteLater() frees the widget only when the event loop gets to it, so it is hidden first to
    // vanish at once, and the stored pointer is cleared so that nobody uses it afterwards.
    notice->hide();
    notice->deleteLater();
    setAudioInfoView(nullptr);
  }
  if (audioInfoPopShown()) dismissAudioInfoPop();
  audioSwitched_ = false;

  QvMeetingManager& manager = meetingManager();
  const auto me = manager.myself();
  if (!me) return;
  // The uploader exists only after configAudioCallback() has run, so a missing one is tolerated.
  const auto resetUploadCount = [] {
    if (const auto transmission = QvMeetingCrtRoomInfoMgr::shared().audioTransmission())
      transmission->setLastAudioSendCount(0);
  };

  // The model flag changes before the refreshes below, which redraw from the user's state.
  if (allMute || me->audioAvailable()) {
    me->setAudioAvailable(false);
    if (socketCommandMgr_) socketCommandMgr_->soundSwitch(false);
    manager.stopMyAudio();
    resetUploadCount();
    footMenuRefreshWhenAudioStatuChange();
    if (allMute) {
      updateCellUiForUser(me->userId());
    } else {
      refreshFocusViewVoiceAvailable(false);
    }
    attendeeInfoChangeAction(me, kAttendeeChangeReload);
    screenShareMenuRefreshWhenAudioStatuChange();
    // The label is reset only when the user toggled the microphone off and is the very object
    // stored as current speaker. A forced mute, or another speaker, leaves the text alone.
    if (!allMute && crtSpeaker() == me && headerView())
      headerView()->voiceVolumeLabel()->setText(QString::fromUtf8(kSpeakingLabel));
    return;
  }

  // Switching on: the first device that is real and usable decides.
  const auto microphones = manager.microphoneList();
  for (const auto& microphone : microphones) {
    if (!microphone) continue;
    if (microphone->canUse()) {
      mediaLog("[mac-rtc][mac-mervo] " + microphone->name() + "为虚拟设备或不可用");
      continue;
    }
    // The permission alert comes before the room's mute rule: with access denied in a muted room
    // the user gets the alert and no toast.
    if (tryShowMicrophoneNoPermitAlert()) return;
    if (!QvMeetingCrtRoomInfoMgr::shared().canOpenMic()) {
      WdSDKCommonTool::showSuccessToastOnly(kAllMutedTip);
      return;
    }
    // The refresh runs later, so it is handed the controller as an argument instead of capturing
    // this, which might be gone by then.
    startMyAudioWhenPermitted([](QvMeetingRootViewCtl& self, const std::shared_ptr<QvMUserModel>& me) {
      self.footMenuRefreshWhenAudioStatuChange();
      self.attendeeInfoChangeAction(me, kAttendeeChangeReload);
      self.refreshFocusViewVoiceAvailable(true);
      self.screenShareMenuRefreshWhenAudioStatuChange();
    });
    return;
  }
  // Reached when the list is empty or the loop passed over every entry.
  WdSDKCommonTool::showSuccessToastOnly(kNoMicrophoneTip);
}

// Asks for permission, then marks the user as on, starts the audio and runs the caller's refresh,
// in that order, so the refresh sees the new state. A refusal ends here without a message.
void QvMeetingRootViewCtl::startMyAudioWhenPermitted(MicrophoneOnRefresh refresh) {
  WdSDKCommonTool::tryRequestMicPermit([weak = weakSelf(), refresh = std::move(refresh)](bool granted) {
    if (!granted) return;
    WdSDKCommonTool::performOnMainThread([weak, refresh] {
      auto self = weak.lock();
      if (!self) return;
      QvMeetingManager& manager = self->meetingManager();
      const auto me = manager.myself();
      if (!me) return;
      me->setAudioAvailable(true);
      manager.startMyAudio();
      refresh(*self, me);
    });
  });
}

void QvMeetingRootViewCtl::refreshFocusViewVoiceAvailable(bool) {
  // The argument is ignored: the cell is given the user model again, so audioAvailable must be
  // updated before this call.
  const auto me = meetingManager().myself();
  if (!me) return;
  if (QvMeetingFocusCell* cell = me->focusCell()) cell->setModel(me.get());
}

// --- Camera ---

void QvMeetingRootViewCtl::startMyVideo() {
  QvMeetingManager& manager = meetingManager();
  const auto me = manager.myself();
  // videoAvailable doubles as the guard against repeats: a second call returns here, and the
  // service gets one "on". No permission is requested in this method, so that belongs before the
  // call.
  if (!me || me->videoAvailable()) return;
  me->setVideoAvailable(true);
  if (socketCommandMgr_) socketCommandMgr_->cameraSwitch(true);
  manager.startVideoForUser(me);
  if (QvMeetingFocusCell* cell = me->focusCell()) cell->hideUserView(true);
  footMenuRefreshWhenVideoStatuChange();
  attendeeInfoChangeAction(me, kAttendeeChangeReload);
  screenShareMenuRefreshWhenVideoStatuChange();
}

void QvMeetingRootViewCtl::stopMyVideo() {
  mediaLog("[mac-rtc] rootctrl __stopMyVideo 开始 >>>");
  QvMeetingManager& manager = meetingManager();
  const auto me = manager.myself();
  // Returning here keeps a redundant stop from sending another "off" or redrawing the menus.
  if (!me || !me->videoAvailable()) {
    mediaLog("[mac-rtc] 关闭本地摄像头 - 发现原本没有开， return");
    return;
  }
  me->setVideoAvailable(false);
  if (socketCommandMgr_) socketCommandMgr_->cameraSwitch(false);
  mediaLog("[mac-rtc][mac-mervo] stopVideoForUser");
  manager.stopVideoForUser(me);
  mediaLog("[mac-rtc][mac-mervo] focuscell - hideUserView:");
  if (QvMeetingFocusCell* cell = me->focusCell()) cell->hideUserView(false);
  footMenuRefreshWhenVideoStatuChange();
  attendeeInfoChangeAction(me, kAttendeeChangeReload);
  screenShareMenuRefreshWhenVideoStatuChange();
  mediaLog("[mac-rtc] rootctrl __stopMyVideo 完成 <<<");
}

// --- Audio warning ---

void QvMeetingRootViewCtl::showAudioWrongView() {
  // An earlier notice is removed first, so repeated calls never stack two of them.
  if (QvIMAudioWrongView* notice = audioInfoView()) {
    notice->hide();
    notice->deleteLater();
    setAudioInfoView(nullptr);
  }
  // While the user shares the screen the warning appears as the pop instead of inside this view,
  // and an open pop is kept.
  if (amiScreenSharing()) {
    if (!audioInfoPopShown()) showAudioInfoPop();
    return;
  }
  if (audioInfoPopShown()) dismissAudioInfoPop();
  QWidget* host = view();
  if (!host) return;
  auto* notice = new QvIMAudioWrongView();
  notice->setParent(host);
  notice->setGeometry(kAudioInfoLeft, 0, kAudioInfoWidth, kAudioInfoHeight);
  notice->show();
  notice->raise();
  // Placed from the bottom edge, where the bars' state puts it.
  setAudioInfoView(notice);
}

// --- Permissions and preferences ---

void QvMeetingRootViewCtl::tryMaintainCameraAndMicPermission() {
  // Camera and microphone are judged separately: an authorised camera with a denied microphone
  // resets only the microphone's permission.
  if (!captureAuthorised(platform::video::kMediaTypeVideo)) QvIMProcessHelper::tryRevokeCamPermit();
  if (!captureAuthorised(platform::video::kMediaTypeAudio)) QvIMProcessHelper::tryRevokeMicPermit();
}

void QvMeetingRootViewCtl::showScreenSharePermitAlert() {
  // The old sheet goes first because only one is tracked. The stored screen capture decision is
  // then reset before access is requested again.
  if (const auto shown = crtSheetStyleVc()) shown->dismiss();
  QvIMProcessHelper::tryRevokeScreenCapturePermit();
  meetingManager().requestScreenRecordingPermit();
  auto sheet = QvIMSheetStyleVC::create(
      QStringLiteral("无法共享屏幕"),
      QStringLiteral("请在“系统偏好设置-安全性和隐私”中，为Velmora启用屏幕录制权限并重启应用"), QStringLiteral("取消"),
      QStringLiteral("前往设置"), [](bool confirmed, QvIMSheetStyleVC*) {
        if (confirmed) WdSDKCommonTool::openSetting_screenshare();
      });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  sheet->presentOnVc(shared_from_this());
  setCrtSheetStyleVc(sheet);
}

void QvMeetingRootViewCtl::checkAppVersion() {
  const std::optional<std::string> marker = WdSDKFlowLogManager::sharedInstance().getUpdateInfo();
  // Only a marker of exactly "0" clears the caches; a missing marker or "1" leaves them.
  if (!marker || *marker != "0") return;
  mediaLog("[mac-rtc][mac-mervo] 版本变更，清除上次音频设置缓存和字幕缓存");
  WdSDKCommonTool::cleanAudioCathe();
  QvIMSubtitleManager::shared().clearLastCathe();
}
