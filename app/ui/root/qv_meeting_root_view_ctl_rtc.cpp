// The RTC room as the root controller drives and follows it: the entry, its
// result, a lost and a regained link, network quality, SDK errors and the exit.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/rtc_bridge/qvim_mervo_connect_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

void rtcLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Keeps fractions of a second; what is finer than the queue's own tick is cut off, not rounded.
platform::dispatch::Duration rtcSeconds(double value) {
  return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(value));
}

// Compares whole texts, so "-3301" does not match a longer code that merely begins with it.
bool codeIn(const std::string& code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The leading integer of a text, 0 when there is none.
int64_t integerValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

constexpr const char* kEnterFailedTitle = "进入会议失败";
constexpr const char* kNetworkRetryLater = "网络异常，请稍后重试";
constexpr const char* kLeaveMeeting = "离开会议";
constexpr const char* kRetry = "重试";
// This reason and the next are handed to the socket's reconnect call, which keeps a re-entry apart
// from a link the SDK restored by itself.
constexpr const char* kResyncAfterReentry = "Kelvara断开连接，重新入会成功，同步焦点状态";
constexpr const char* kResyncAfterReconnect = "Kelvara重连成功，同步焦点状态";
constexpr const char* kWeakTip = "当前您的网络状态不佳";
constexpr const char* kSystemMutedTip = "检测到您的系统已静音，可能无法听到他人的发言，建议调高系统音量";

struct QualityLook {
  const char* image;
  const char* toolTip;
};

// Qualities 1 to 6; others change no icon.
const QualityLook* qualityLook(uint64_t quality) {
  // Static storage is what allows a plain pointer to be returned: the entries outlive the call,
  // and callers do not free them.
  static constexpr QualityLook kGood{"qvim_single_better", "网络状态:良好"};
  static constexpr QualityLook kFair{"qvim_single_normal", "网络状态:一般"};
  static constexpr QualityLook kWeak{"qvim_single_weak", "网络状态:弱"};
  static constexpr QualityLook kLost{"qvim_single_lost", "网络状态:断开"};
  switch (quality) {
    case 1:
    case 2:
      return &kGood;
    case 3:
    case 4:
      return &kFair;
    case 5:
      return &kWeak;
    case 6:
      return &kLost;
    default:
      return nullptr;
  }
}

}  // namespace

// The other methods here reach the manager through this one, so a test that sets a replacement
// sees all their calls.
QvMeetingManager& QvMeetingRootViewCtl::meetingManager() const {
  return meetingManagerForTesting_ ? *meetingManagerForTesting_ : QvMeetingManager::shared();
}

// Null when the main window is gone, so callers have to allow for that.
QWidget* QvMeetingRootViewCtl::meetingContentView() const {
  const auto window = mainWindow();
  return window ? platform::ui::contentView(window->widget()) : nullptr;
}

// --- Entry ---

void QvMeetingRootViewCtl::enterRoomActionIfNeed() {
  if (enterRoomCalled_) {
    rtcLog("[mac-rtc][mac-mervo] Kelvara入会已经调用-return");
    return;
  }
  // Set before enterRoom() so that a call arriving while it runs already stops at the guard above.
  enterRoomCalled_ = true;
  // The only entry request of the meeting: retries and re-entries go to the bridge directly.
  meetingManager().enterRoom();
}

void QvMeetingRootViewCtl::onEnterMeetingResult(const std::string& result, const std::string& message) {
  rtcLog("[mac-rtc][mac-mervo] Kelvara入会结果 - " + result + " " + message);
  // Only a leading number is read, and a text without one gives 0, which counts as success.
  // Callers must therefore pass a numeric text, as onRtcEnterRoom() does with "0" and "-1".
  const int64_t code = integerValue(result);
  const bool success = code == 0;
  if (!success) {
    // One alert at a time; the failures behind it are not reported either.
    if (mervoEnterFailedAlert()) return;
    showEnterFailedAlert(true);
  }
  // Reports success as well as the first failure of a round. A failure that arrives while the
  // alert is still up has returned above and is not reported again.
  if (preModuleSocketMgr_) preModuleSocketMgr_->notifyPreModuleRoomEnteredErrCodeMsg(success, code, message);
}

void QvMeetingRootViewCtl::showEnterFailedAlert(bool reportLines) {
  // The controller keeps the alert and the alert keeps these callbacks; a strong pointer in them
  // would hold both alive in a cycle.
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  std::shared_ptr<QvIMFocusViewAlertCtrl> alert;
  // The counter rises once for each retry alert and returns to 0 after a successful entry, so only
  // failures without a success in between lead here.
  if (mervoEnterCount_ >= kEnterFailuresBeforeLeaveOnly) {
    if (reportLines) rtcLog("[mac-rtc][mac-mervo] Kelvara入会失败，显示弹框，离会");
    // The third failure in a row: only leaving is left.
    if (socketCommandMgr_) socketCommandMgr_->setIgnoreMessages(true);
    meetingManager().setIgnoreCmds();
    // Set as soon as the alert is built, before the user answers, because leaving is already
    // certain at this point.
    isMERVOExitingRoom_ = true;
    alert = QvIMFocusViewAlertCtrl::create(QString::fromUtf8(kNetworkRetryLater), QString(),
                                           reportLines ? QString() : QString::fromUtf8(kLeaveMeeting),
                                           QString::fromUtf8(kLeaveMeeting), true);
    // The answer is ignored on purpose: either way of closing this alert leaves the meeting.
    alert->setResultBlock([weak](bool) {
      if (auto self = weak.lock()) self->leaveMeetingForce(false);
    });
  } else {
    if (reportLines) rtcLog("[mac-rtc][mac-mervo] Kelvara入会失败，显示弹框，重试");
    alert = QvIMFocusViewAlertCtrl::create(QString::fromUtf8(kEnterFailedTitle), QString::fromUtf8(kNetworkRetryLater),
                                           QString::fromUtf8(kLeaveMeeting), QString::fromUtf8(kRetry), false);
    alert->setResultBlock([weak](bool retry) {
      auto self = weak.lock();
      if (!self) return;
      if (!retry) {
        self->leaveMeetingForce(false);
        return;
      }
      rtcLog("[mac-rtc][mac-mervo] 点击-重试");
      QvMeetingManager& manager = self->meetingManager();
      // The bridge drops the exit event this forced exit causes.
      manager.setMarkExitForEnterFailed(true);
      // The order matters: the mark has to be set before this exit, and the exit has to come
      // before the new entry.
      manager.exitRoomWhenError();
      // Must not go through enterRoomActionIfNeed(), whose flag is already set and would turn the
      // retry into a no-op.
      manager.enterRoom();
    });
    // Counted when the alert is built, not when retry is pressed, so the next failure already sees
    // the higher number.
    ++mervoEnterCount_;
  }
  alert->presentOnVc(shared_from_this());
  // Remembering the alert is what makes the checks in onEnterMeetingResult() and onRtcError() hold
  // back a second one.
  setMervoEnterFailedAlert(alert);
}

void QvMeetingRootViewCtl::onRtcEnterRoom(int32_t result) {
  // Cleared for both outcomes. While it is set, onRtcReconnectSuccess() ignores the SDK's
  // reconnect event.
  isMervoEnter_ = false;
  if (result < 0) {
    // Any negative result is passed on as "-1", and the SDK's own number survives only in the
    // message. A result of -5, for example, becomes code -1 with -5 at the end of the text.
    onEnterMeetingResult("-1", "onEnterRoom失败 - " + std::to_string(result));
    return;
  }
  setupFootMenu();
  if (loadingView_) {
    loadingView_->hide();
    loadingView_->setParent(nullptr);
  }

  QvMeetingManager& manager = meetingManager();
  // A missing command manager stands for the first entry. Later entries find it present and resync
  // the socket only if the link had been lost before.
  if (!socketCommandMgr_) {
    // The first entry: the meeting socket opens here and nowhere earlier, once,
    // also when the RTC link was lost on the way in.
    QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
    const auto record = room.preModel();
    QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseTotal, record ? record->startup() : 0,
                                                   room.meetingId(), QvMeetingSdkConfig::shared().accountId(),
                                                   room.pmi());
    openMeetingSocket();
  } else if (enterFromConnectLost_) {
    resyncMeetingSocket(kResyncAfterReentry);
  }
  // Once in the room, a later exit must not be mistaken for one that a retry or a reconnect
  // forced, so both marks go off.
  manager.setMarkExitForEnterFailed(false);
  manager.setMarkExitForReconnect(false);
  mervoConnected_ = true;
  mervoEnterCount_ = 0;
  if (const auto alert = mervoEnterFailedAlert()) alert->dismiss();
  dismissMervoBrokenToast();
  manager.setLocalMirrorRenderParams(true);
  // Takes the same route as a failure, but code 0 skips the alert and only tells the pre-meeting
  // module.
  onEnterMeetingResult("0", "成功");

  // Join time and sort helper are set before the refresh announces the local user as added.
  // Without a header the join time is 0.
  if (const auto me = manager.myself()) {
    me->setJoinTime(headerView_ ? static_cast<double>(headerView_->returnTimeCount()) : 0);
    me->setSortHelper(QvIMAttendeeSortHelper::initWithUser(me));
    onRtcUserAddRefresh(me->userId());
  }
  reloadFocusView("onEnterRoom");
  updateSubviewsLayout();
  onEnterRoomComplete_ = true;
  checkMediaDevicePermit();

  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  // A re-entry observes once, like the first.
  center.removeObserver(mediaDeviceChangeToken_);
  // The token is kept because onRtcExitRoom() needs it to end the observation, and a re-entry to
  // replace it.
  mediaDeviceChangeToken_ = center.addObserver(
      QvMeetingManager::kMediaDeviceChangeNotification,
      [weak = weakSelf()](const platform::foundation::Notification&) {
        if (auto self = weak.lock()) self->onMediaDeviceChange();
      });
  prepareCurrentMediaDeviceName();
  showToastForMediaDeviceChangeWhenEnterMeeting();
}

void QvMeetingRootViewCtl::dismissMervoBrokenToast() {
  if (!mervoBrokenToast_) return;
  mervoBrokenToast_->dismissToast();
  // Deleted later: from now on it counts as gone.
  mervoBrokenToast_ = nullptr;
}

void QvMeetingRootViewCtl::openMeetingSocket() { connectWebSocket(); }

void QvMeetingRootViewCtl::resyncMeetingSocket(const std::string& reason) {
  // Before the first entry there is no socket to resync. Otherwise the old connection is closed
  // first, so that the reconnect starts from a closed one.
  if (!wsObj_) return;
  wsObj_->disconnect();
  wsObj_->reconnectWS(reason);
}

void QvMeetingRootViewCtl::onRtcSendFirstLocalAudioFrame() {
  // The SDK's thread: the command layer belongs to the main thread.
  WdSDKCommonTool::performOnMainThread([weak = weakSelf()] {
    auto self = weak.lock();
    if (self && self->socketCommandMgr_) self->socketCommandMgr_->soundSwitch(true);
  });
}

// --- The RTC link ---

void QvMeetingRootViewCtl::onRtcReconnectSuccess() {
  rtcLog("[mac-rtc][mac-mervo] Kelvara服务 重新连接成功");
  // During a re-entry, onRtcEnterRoom() restores the state and resyncs. Carrying on here would
  // close and reopen the socket a second time.
  if (isMervoEnter_) {
    rtcLog("[mac-rtc][mac-mervo] 已经在重新入会-return");
    return;
  }
  mervoConnected_ = true;
  dismissMervoBrokenToast();
  if (const auto alert = mervoTimeoutAlert()) alert->dismiss();
  // Letting go of the manager is also what allows the next loss to create a new one; see the guard
  // in onRtcConnectLost().
  if (mervoConnectManager_) {
    mervoConnectManager_->closeWhenReconnect();
    mervoConnectManager_.reset();
  }
  // The resync closes the socket first, and a command sent while it is
  // closed is lost: the report goes out once it is open again.
  zdReconnectedPending_ = true;
  // Comes after the pending flag is set, so that the flag is already there when the socket opens
  // again.
  resyncMeetingSocket(kResyncAfterReconnect);
}

void QvMeetingRootViewCtl::sendPendingZdReconnected() {
  if (!zdReconnectedPending_) return;
  // Cleared before the role check, so one reconnect gives at most one report. For an attendee the
  // report is dropped, not kept until the role changes.
  zdReconnectedPending_ = false;
  if (QvMeetingCrtRoomInfoMgr::shared().amiAttendee()) return;
  if (socketCommandMgr_) socketCommandMgr_->mervoReconnectSuccess();
}

void QvMeetingRootViewCtl::onRtcConnectLost() {
  rtcLog("[mac-rtc][mac-mervo] Kelvara服务 连接断开");
  mervoConnected_ = false;
  // Makes the next successful onRtcEnterRoom() resync the meeting socket, which may have missed
  // messages in the meantime.
  enterFromConnectLost_ = true;
  // A repeated loss keeps the running manager and its progress; a new one would start the sequence
  // of tip, end of sharing and re-entry over again.
  if (mervoConnectManager_) {
    rtcLog("[mac-rtc][mac-mervo] Kelvara重连逻辑已开始-不再创建QvIMMERVOConnectManager");
    return;
  }
  mervoConnectManager_ = QvIMMERVOConnectManager::create();
  mervoConnectManager_->setCallBack([weak = weakSelf()](int64_t code) {
    if (auto self = weak.lock()) self->reactToLostLink(code);
  });
}

void QvMeetingRootViewCtl::reactToLostLink(int64_t code) {
  switch (code) {
    case QvIMMERVOConnectManager::kTipCode:
      showTipInfo();
      break;
    case QvIMMERVOConnectManager::kStopShareCode:
      // Without a share of one's own this stage has nothing to do, and the sequence simply waits
      // for the next code.
      if (!amiScreenSharing()) break;
      rtcLog("[mac-rtc][mac-mervo] Kelvara服务 30秒未连接成功，正在共享-结束共享");
      // The share window goes with the share: the tip moves to the meeting window.
      if (mervoBrokenToast_) mervoBrokenToast_->showToastInView(meetingContentView());
      qvimScreenShareCtlMenuDidPressExit();
      break;
    case QvIMMERVOConnectManager::kReenterCode:
      showReEnterAlert();
      break;
    default:
      break;
  }
}

// --- Network quality ---

void QvMeetingRootViewCtl::onNetworkQualityWithUserId(const std::string&, uint64_t netQualityType) {
  // The user id is not used, so a report counts the same whoever it is about. The value is copied
  // into the task because the callback has returned by the time it runs.
  WdSDKCommonTool::performOnMainThread([weak = weakSelf(), netQualityType] {
    if (auto self = weak.lock()) self->onNetworkQualityOnMain(netQualityType);
  });
}

// Judges the link by groups of kWeakGroupSize reports, not by single ones. Within a group, 4 or
// more reports of quality 5 or 6 ask for the tip, 0 or 1 take it away, and 2 or 3 leave things as
// they are, so the tip does not flicker on a link that varies.
void QvMeetingRootViewCtl::onNetworkQualityOnMain(uint64_t quality) {
  if (socketCommandMgr_) socketCommandMgr_->uploadMERVONetworkQuality(static_cast<int64_t>(quality));
  // Reports without an icon of their own count towards the group too, though not as weak ones.
  ++mervoWeakCircleCount_;
  if (const QualityLook* look = qualityLook(quality)) {
    if (headerView_ && headerView_->wifiIcon()) {
      headerView_->wifiIcon()->setImage(platform::ui::imageNamed(QString::fromLatin1(look->image)));
      headerView_->wifiIcon()->setToolTip(QString::fromUtf8(look->toolTip));
    }
    setScreenShareSignalImage(look->image, look->toolTip);
  }
  if (quality == 5 || quality == 6) ++mervoWeakCount_;
  if (mervoWeakCircleCount_ < kWeakGroupSize) return;

  if (mervoWeakCount_ >= 4) {
    rtcLog("[mac-rtc][mac-mervo] Kelvara弱网提示-满足条件");
    // The stored time is set when a tip goes away, by the user or because the link improved, and
    // not when it appears. The spacing thus runs from the end of the last tip.
    if (wallClockNowMs() - mervoLastShowTime_ > kWeakTipSpacingMs) {
      showMERVOWeakTip();
    } else {
      rtcLog("[mac-rtc][mac-mervo] 距离上次tip提示不超过三分钟-return");
    }
  } else if (mervoWeakCount_ <= 1 && mervoWeakToast_) {
    rtcLog("[mac-rtc][mac-mervo] Kelvara网络变好-隐藏tip提示");
    mervoWeakToast_->dismissToast();
    // Deleted later: from now on it counts as gone.
    mervoWeakToast_ = nullptr;
    mervoLastShowTime_ = wallClockNowMs();
  }
  // Both counters restart together after a full group, whatever was decided, so weak reports do
  // not carry over into the next one.
  mervoWeakCount_ = 0;
  mervoWeakCircleCount_ = 0;
}

void QvMeetingRootViewCtl::showMERVOWeakTip() {
  // A lost link has its own notice, and a tip about a weak one would contradict it.
  if (!mervoConnected_) {
    rtcLog("[mac-rtc][mac-mervo] Kelvara连接断开，不显示弱网提示-return");
    return;
  }
  if (mervoWeakToast_) {
    rtcLog("[mac-rtc][mac-mervo] 弱网提示已存在-return");
    return;
  }
  // During a share the tip belongs where the user is looking. If the share has no view, it falls
  // back to the meeting window.
  QWidget* shareView = amiScreenSharing() ? screenShareContentView() : nullptr;
  QWidget* target = shareView ? shareView : meetingContentView();
  if (!target) return;
  auto* toast = new QvIMToastView(QvIMToastView::kTypeWarning, QString::fromUtf8(kWeakTip));
  // Runs when the user closes the tip. It has to forget the pointer, or the check above would go
  // on finding a tip and no further one would appear.
  toast->setCloseBlock([weak = weakSelf()] {
    rtcLog("[mac-rtc][mac-mervo] Kelvara弱网提示-用户手动关闭");
    auto self = weak.lock();
    if (!self) return;
    self->mervoLastShowTime_ = wallClockNowMs();
    self->mervoWeakToast_ = nullptr;
  });
  toast->showToastInView(target);
  mervoWeakToast_ = toast;
}

// --- SDK errors ---

void QvMeetingRootViewCtl::onRtcError(const std::string& code, const std::string& msg) {
  // The SDK's messages can carry tokens and signalling addresses.
  const std::string shown = WdSDKLogMasker::maskedURL(WdSDKLogMasker::maskedText(msg));
  // Runs ahead of the branches, so codes that none of them handles are still recorded, and only
  // the masked text is sent.
  WdSDKFlowLogManager::sharedInstance().uploadCrashReportInfo("[mac-rtc] Kelvara报错 " + code + " : " + shown);

  QvMeetingManager& manager = meetingManager();
  if (codeIn(code, {"-3308", "-3301", "-3391", "-100013", "-3316", "-3317", "-3318", "-3319", "-3320", "-3001",
                    "-3393", "-3294", "-3295", "-3392"})) {
    // One failed entry can arrive both as an error and as an entry result; whichever comes first
    // shows the alert, the other finds it here.
    if (mervoEnterFailedAlert()) return;
    // Passing false leaves out the log lines, and unlike onEnterMeetingResult() this path does not
    // inform the pre-meeting module.
    showEnterFailedAlert(false);
    return;
  }
  if (codeIn(code, {"-1301", "-1314", "-1315", "-1316", "-1381", "-1382", "-1383"})) {
    // With no current camera the error is still marked, with an empty id. Microphone and speaker
    // are treated alike below.
    const auto camera = manager.crtCamera();
    manager.markCamError(true, camera ? camera->pid() : std::string());
    return;
  }
  if (codeIn(code, {"-1302", "-1317", "-1318", "-1319", "-1320"})) {
    const auto microphone = manager.crtMicrophone();
    manager.markMicError(true, microphone ? microphone->pid() : std::string());
    // A sheet that is already up is closed before the new one takes its place as the current
    // sheet.
    if (const auto shownSheet = crtSheetStyleVc()) shownSheet->dismiss();
    auto sheet = QvIMSheetStyleVC::create(
        QStringLiteral("麦克风异常"), QStringLiteral("系统检测到当前麦克风异常，请选择其他可用麦克风"),
        QStringLiteral("取消"), QStringLiteral("选择麦克风"), [weak = weakSelf()](bool confirmed, QvIMSheetStyleVC*) {
          auto self = weak.lock();
          if (!self || !confirmed) return;
          // Asks for the current sheet when the answer comes instead of capturing one, since a
          // later error may have replaced it.
          if (const auto sheetNow = self->crtSheetStyleVc()) sheetNow->dismiss();
          self->showSettingsWindowAtIndex(kSettingsMicrophoneTab);
        });
    sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
    sheet->presentOnVc(shared_from_this());
    setCrtSheetStyleVc(sheet);
    return;
  }
  if (codeIn(code, {"-1321", "-1322", "-1323"})) {
    const auto speaker = manager.crtSpeaker();
    manager.markSpeakerError(true, speaker ? speaker->pid() : std::string());
    return;
  }
  if (code == "-1328") {
    // The delayed task checks that the controller still exists, so the hint does not pop up after
    // the meeting has been torn down.
    platform::dispatch::mainQueue()->after(rtcSeconds(kSystemMutedToastDelaySeconds), [weak = weakSelf()] {
      if (weak.lock()) WdSDKCommonTool::showSuccessToastOnly(kSystemMutedTip);
    });
  }
}

// --- Exit and clean-up ---

void QvMeetingRootViewCtl::onRtcExitRoom(int32_t reason) {
  // The clean-up runs once; a second exit event while leaving is ignored.
  if (isExitingRoom_) return;
  isExitingRoom_ = true;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  center.removeObserver(connectionLostToken_);
  center.removeObserver(footClickToken_);
  center.removeObserver(mediaDeviceChangeToken_);

  const bool removed = reason == kExitRemoved;
  // Whoever started the meeting gets no toast when it is dissolved and falls through to the
  // immediate clean-up. Being removed is announced in any case.
  if (removed || (reason == kExitRoomDissolved && !QvMeetingCrtRoomInfoMgr::shared().amiInitiator())) {
    hideSubtitleWindow();
    const char* text = removed ? "您已被主持人移出当前会议" : "主持人已结束本次会议";
    // Here the clean-up is put off to the toast's callback, so the user can read why the meeting
    // ended before it is taken down.
    WdSDKCommonTool::showSuccessToast(text, [weak = weakSelf(), removed] {
      auto self = weak.lock();
      if (!self) return;
      // Has to come before the disconnect two steps on, because a command sent over a closed
      // socket is lost.
      if (self->socketCommandMgr_) self->socketCommandMgr_->leaveMeeting(removed);
      if (self->headerView_) self->headerView_->stopTimer();
      if (self->wsObj_) self->wsObj_->disconnect();
      self->meetingManager().cleanState();
    });
    // The callback above does the clean-up; running on would do it at once, and then a second
    // time.
    return;
  }
  // Other exits have nothing to announce: timer, socket and manager state go immediately, and no
  // leave command is sent.
  if (headerView_) headerView_->stopTimer();
  if (wsObj_) wsObj_->disconnect();
  meetingManager().cleanState();
}

void QvMeetingRootViewCtl::onRtcCleaningStateComplete() {
  rtcLog("[mac-rtc][mac-mervo] rootctrl onRtcCleaningStateComplete 开始");
  // Code 0 with an empty text stands for an ordinary exit. Both change only if the seat was taken
  // over and details of that are present.
  int64_t errorCode = 0;
  std::string errorText;
  if (exitByForceOccupy_ && !WdSDKCommonTool::isNULL(forceOccupyInfo_)) {
    errorCode = kTakenSeatErrorCode;
    errorText = forceOccupyInfo_;
  }
  if (preModuleSocketMgr_) preModuleSocketMgr_->notifyPreModuleQuitMeetingErrCodeMsg(false, errorCode, errorText);
  rtcLog("[mac-rtc][mac-mervo] rootctrl onRtcCleaningStateComplete 结束");
}
