// The meeting's time: the header's limit with its remind notice and
// last-minute countdown, the service's remaining time with its tip and end
// countdown, the host's extension prompt, and the commands that end or
// limit the local user's stay.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "app/ui/dialogs/qvim_discout_toast_view.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/dialogs/qvim_extend_item.h"
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

// Named after the file: the library compiles its sources in batches.
namespace meeting_time {

constexpr const char* kCommandTag = "[mac-rtc][mac-websocket] ";
constexpr double kCountdownFontSize = 12;

void timeLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
// Handlers write the closing line just on the paths that run to their end. An early return leaves
// the opening line alone in the log, which shows that the message arrived but was ignored or cut
// short.
void timeHandlerBegin(const char* handler) { timeLog(std::string(kCommandTag) + handler + " 处理开始 >>>"); }
void timeHandlerEnd(const char* handler) { timeLog(std::string(kCommandTag) + handler + " 处理完成 <<<"); }

bool amiHost() { return QvMeetingCrtRoomInfoMgr::shared().amiInitiator(); }

// Accepts fractions, so a whole warning time and a grace period can be added as doubles first. The
// cast cuts off whatever is finer than the queue's own duration unit.
platform::dispatch::Duration secondsFromNow(double seconds) {
  return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(seconds));
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace meeting_time

// --- The header's maximum-duration watch ---

platform::ui::AttributedString QvMeetingRootViewCtl::lastMinuteCountdownAttrStr(int64_t seconds) {
  // The number is built together with its "s" so that one search finds the whole highlighted part.
  // For 45 the text splits into "会议将在", "45s" and "后结束". The format therefore has to keep the "s"
  // directly behind the number.
  const QString number = QString::number(seconds) + QLatin1Char('s');
  const QString text = QString::fromUtf8(kLastMinuteFormat).arg(seconds);
  const qsizetype at = text.indexOf(number);
  const QFont regular = platform::ui::systemFont(meeting_time::kCountdownFontSize);
  const QFont medium = platform::ui::systemFont(meeting_time::kCountdownFontSize, QFont::Medium);
  platform::ui::AttributedString attributed;
  attributed.alignment = Qt::AlignHCenter;
  attributed.runs = {{text.left(at), regular, QvIMColor::_black066()},
                     {number, medium, QvIMColor::_ff4754()},
                     {text.mid(at + number.size()), regular, QvIMColor::_black066()}};
  return attributed;
}

// Shared by the header's last minute and the service's end countdown. The caller has to store the
// returned sheet, because later ticks change its message through that pointer and the zero tick
// dismisses it.
std::shared_ptr<QvIMSheetStyleVC> QvMeetingRootViewCtl::presentEndCountdownSheet(int64_t seconds) {
  const QString title = QString::fromUtf8(kEndMeetingText);
  auto sheet = QvIMSheetStyleVC::create(title, QString(), QStringLiteral("取消"), title,
                                        [weak = weakSelf()](bool confirmed, QvIMSheetStyleVC*) {
                                          // The weak pointer keeps the sheet's callback from
                                          // holding this controller alive. A confirm that comes
                                          // after the controller is gone does nothing.
                                          if (!confirmed) return;
                                          if (auto self = weak.lock()) self->endMeeting();
                                        });
  // The sheet is created with an empty message, and the coloured countdown is set before
  // presenting, so it appears with its seconds in place.
  sheet->updateAttrMsg(lastMinuteCountdownAttrStr(seconds));
  sheet->setHideCancelBtn(true);
  sheet->setConfirmBtnBg(QvIMColor::_ff4754());
  sheet->presentOnVc(shared_from_this());
  return sheet;
}

void QvMeetingRootViewCtl::queryMeetingMaxDuration() {
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  // A missing model counts as 0, the same as a meeting without a limit. Both values are logged
  // before the check, so the log also tells why no watch was started.
  const int64_t limit = info ? wdsdk_integerValue(info->meetingLimitTime()) : 0;
  const int64_t remind = info ? wdsdk_integerValue(info->meetingRemindTime()) : 0;
  meeting_time::timeLog("会议限制时长(meetingLimitTime):" + std::to_string(limit) +
          ", 结束会议提醒时长:(meetingRemindTime):" + std::to_string(remind));
  if (limit <= 0 || !headerView_) return;
  // Limit and remind time are set before the watch is switched on, so its first tick already works
  // with both values.
  headerView_->setConfigMeetingLimitTime(limit);
  headerView_->setConfigMeetingRemindTime(remind);
  headerView_->setStartMonitorMaxDuration(true);
}

void QvMeetingRootViewCtl::qvimHeaderViewWillReachMeetingMaxDuration(int64_t secondsLeft) {
  platform::dispatch::mainQueue()->async([weak = weakSelf(), secondsLeft] {
    auto self = weak.lock();
    // One notice at a time: while one is held, a later call is dropped and the first one keeps its
    // own seconds.
    if (!self || self->tipInfoToast_) return;
    self->tipInfoToast_ = QvIMDiscoutToastView::showTipInfoWithTime(long(secondsLeft), self->view());
  });
}

void QvMeetingRootViewCtl::qvimHeaderViewDidReachLastMinute() {
  platform::dispatch::mainQueue()->async([weak = weakSelf()] {
    auto self = weak.lock();
    // The role is read when the queued task runs, not when the header reported, so a host change
    // in between is respected.
    if (!self || !meeting_time::amiHost()) return;
    // The notice, the current sheet and an earlier countdown sheet are dismissed first, so the new
    // sheet is not stacked on them.
    if (self->tipInfoToast_) self->tipInfoToast_->dismissSelf();
    if (const auto sheet = self->crtSheetStyleVc()) sheet->dismiss();
    if (self->lastMinutesAlert_) self->lastMinutesAlert_->dismiss();
    self->lastMinutesAlert_ = self->presentEndCountdownSheet(kLastMinuteSeconds);
  });
}

void QvMeetingRootViewCtl::qvimHeaderViewLastMinuteCountdown(int64_t secondsLeft) {
  platform::dispatch::mainQueue()->async([weak = weakSelf(), secondsLeft] {
    auto self = weak.lock();
    if (!self) return;
    // Zero is handled before the host check because it concerns everybody: the host ends the
    // meeting, the others leave it. With the order reversed, attendees would stay past the limit.
    if (secondsLeft < 1) {
      meeting_time::timeLog(kLogMaxDurationReached);
      // The sheet is dismissed and forgotten before the meeting ends, so a further tick finds no
      // old sheet to update.
      if (self->lastMinutesAlert_) {
        self->lastMinutesAlert_->dismiss();
        self->lastMinutesAlert_.reset();
      }
      if (meeting_time::amiHost()) {
        self->endMeeting();
      } else {
        self->leaveMeetingForce(false);
      }
      return;
    }
    if (!meeting_time::amiHost()) return;
    if (self->lastMinutesAlert_) {
      self->lastMinutesAlert_->updateAttrMsg(lastMinuteCountdownAttrStr(secondsLeft));
      return;
    }
    // Became host during the last minute.
    self->lastMinutesAlert_ = self->presentEndCountdownSheet(secondsLeft);
  });
}

// --- The service's end countdown ---

void QvMeetingRootViewCtl::qvimExtendViewWillEndAfterSecond() {
  // Checked here to spare the queue a task on each idle tick, and again inside the task, because
  // hideExtendPrompts or closeMeetingTimePrompts may clear the flag while the task waits.
  if (!showExtendDiscount_) return;
  platform::dispatch::mainQueue()->async([weak = weakSelf()] {
    auto self = weak.lock();
    if (!self || !self->showExtendDiscount_ || !meeting_time::amiHost()) return;
    if (self->extendAlert()) {
      // Too late to extend: the service hears that the host did not.
      self->closeExtendAlert();
      // Marked as a pending request before sending, so an extension tip that arrives meanwhile
      // opens no new prompt. onRspExtendMeetingTime clears the mark.
      self->extendAlertClick_ = true;
      if (self->socketCommandMgr_) self->socketCommandMgr_->extendMeetingTime(0);
    }
    // The dialog counts down from here on; the tip's own count would later
    // set the seconds back to a full minute.
    if (self->extendTipToast_) self->extendTipToast_->dismissSelf();
    if (const auto dialog = self->extendLastAlert()) {
      // Counts down only once the dialog exists. Armed with 5, the first tick presents "5s", the
      // next four show 4, 3, 2 and 1, and the sixth reaches 0 and ends the meeting.
      --self->extendSecond_;
      if (self->extendSecond_ < 1) {
        meeting_time::timeLog(kLogMaxDurationReached);
        dialog->dismiss();
        self->extendLastAlert_.reset();
        // Cleared before ending, so ticks already queued stop at the check above instead of
        // counting below zero.
        self->showExtendDiscount_ = false;
        self->endMeeting();
        return;
      }
      dialog->updateAttrMsg(lastMinuteCountdownAttrStr(self->extendSecond_));
      return;
    }
    // Other alerts are closed first, since this dialog is about to take their place.
    self->dismissOtherAlert();
    self->extendLastAlert_ = self->presentEndCountdownSheet(self->extendSecond_);
  });
}

// --- The extension prompt ---

void QvMeetingRootViewCtl::showExtendMeetingAlert(int64_t seconds) {
  struct Choice {
    const char* title;
    long seconds;
  };
  // Has to stay in ascending order: the loop stops at the first choice longer than the allowed
  // seconds. With 1800 allowed it keeps 900 and 1800 and stops at 3600.
  static constexpr Choice kChoices[] = {{"15分钟", 900}, {"30分钟", 1800}, {"60分钟", 3600}, {"120分钟", 7200}};
  QvIMExtendItem::List items;
  for (const Choice& choice : kChoices) {
    // The shortest is always offered.
    if (!items.empty() && seconds < choice.seconds) break;
    items.push_back(QvIMExtendItem::createWithTitle(QString::fromUtf8(choice.title), choice.seconds));
  }
  // With one choice left there is nothing to pick, so the list is emptied and the text itself
  // names the 15 minutes. 1799 seconds end up here, because 1800 is already too long.
  const bool single = items.size() == 1;
  const QString content = QString::fromUtf8(single ? kExtendSingleContent : kExtendChoiceContent);
  if (single) items.clear();
  // The height follows the list after it may have been emptied, so the single form takes its fixed
  // height and the list form grows by one row height per item.
  const int height = items.empty() ? kExtendAlertSingleHeight
                                   : kExtendAlertRowHeight * int(items.size()) + kExtendAlertListExtraHeight;
  const QSizeF size(kExtendAlertWidth, height);
  // An open prompt gets the new offer in place, so repeated tips do not stack dialogs.
  if (const auto open = extendAlert()) {
    open->refreshWithDataSource(items, size, content);
    return;
  }
  auto alert = QvIMMeetingExtendAlertCtrl::createWithDatasource(
      items, size, QString::fromUtf8(kExtendTitle), content, QString(), QString(), QString::fromUtf8(kExtendConfirm),
      QvIMColor::_1e64ff(), [weak = weakSelf()](long chosen) {
        auto self = weak.lock();
        if (!self) return;
        // Set before the request goes out. Until the answer clears it, further extension tips open
        // no prompt.
        self->extendAlertClick_ = true;
        if (self->socketCommandMgr_) self->socketCommandMgr_->extendMeetingTime(chosen);
      });
  alert->showAlertOnVC(shared_from_this());
  extendAlert_ = alert;
}

// --- Handlers ---

void QvMeetingRootViewCtl::onForceOccupy(const nlohmann::json& data) {
  meeting_time::timeHandlerBegin("onForceOccupy");
  // Set before the type is read, so an unknown or missing type still marks the exit although it
  // shows no toast and leaves nothing.
  exitByForceOccupy_ = true;
  const std::string type = meeting_time::lowered(wdsdk_safe_StringFroKey(data, "type"));
  if (type.empty()) return;
  const char* text = nullptr;
  // True only for "create" with isInitiator false. In the other handled cases the local user is
  // moved out and the meeting goes on.
  bool endForAll = false;
  if (type == "join") {
    text = kForceOccupyJoinText;
  } else if (type == "create") {
    // The room's administrator took the room back: the meeting ends.
    endForAll = !qvimBoolForKey(data, "isInitiator");
    text = endForAll ? kForceOccupyAdminText : kForceOccupyCreateText;
  } else {
    return;
  }
  forceOccupyInfo_ = text;
  // Leaving or ending waits for the toast's completion, so the user can read the reason first.
  WdSDKCommonTool::showFailureToast(text, [weak = weakSelf(), endForAll] {
    auto self = weak.lock();
    if (!self) return;
    if (endForAll) {
      self->endMeeting();
    } else {
      self->leaveMeetingForce(false);
    }
  });
  meeting_time::timeHandlerEnd("onForceOccupy");
}

void QvMeetingRootViewCtl::onMeetingRoomRemainTime(int64_t time) {
  meeting_time::timeHandlerBegin("onMeetingRoomRemainTime");
  // The order of the checks matters. A held tip is looked at before zero, so with a tip present a
  // time of 0 does not end the meeting here; the running countdown does that.
  if (time >= kRemainTipFrom) return;
  if (extendTipToast_) {
    // Arms the end countdown once. If 45 is followed by 30, extendSecond_ stays under the control
    // of the countdown, because the flag is already set.
    if (time < kLastMinuteSeconds && meeting_time::amiHost() && !showExtendDiscount_) {
      extendSecond_ = time;
      showExtendDiscount_ = true;
    }
    return;
  }
  // The host has dismissed the tip, so no new one is raised until a successful extension clears
  // the mark.
  if (knowExtendTip_) return;
  if (time <= 0) {
    meeting_time::timeLog(kLogRemainZero);
    endMeeting();
    return;
  }
  showRemainTimeTip(time);
  meeting_time::timeHandlerEnd("onMeetingRoomRemainTime");
}

void QvMeetingRootViewCtl::showRemainTimeTip(int64_t time) {
  // While sharing, the tip goes where the user looks: the share toolbar's window.
  QWidget* shareContent = amiScreenSharing() ? screenShareContentView() : nullptr;
  auto tip = QvIMExtendDiscountTipView::showTipInfoWithTime(long(time), shareContent ? shareContent : view());
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  // Closing the tip only records that the host knows. extendTipToast_ stays set, so later times
  // still take the held-tip branch.
  tip->setKnowBlock([weak] {
    if (auto self = weak.lock()) self->knowExtendTip_ = true;
  });
  // The tip's own count arms the same two fields as a service time below a minute, so the
  // countdown starts even if no further message arrives.
  tip->setLastMinuteAction([weak](long seconds) {
    auto self = weak.lock();
    if (!self || !meeting_time::amiHost()) return;
    self->extendSecond_ = seconds;
    self->showExtendDiscount_ = true;
  });
  tip->setFinishBlock([weak] {
    auto self = weak.lock();
    // If the end dialog is open, its count decides the end, and the tip's finish is ignored so
    // that the meeting is not ended twice.
    if (!self || self->extendLastAlert()) return;
    meeting_time::timeLog(kLogRemainFinished);
    self->endMeeting();
  });
  extendTipToast_ = tip;
  // An attendee's tip is created but hidden. It is still held and counting, so later times find it
  // instead of creating another.
  if (!meeting_time::amiHost() && tip->view()) tip->view()->hide();
}

void QvMeetingRootViewCtl::onExtendMeetingTimeTip(int64_t time, const std::string&) {
  meeting_time::timeHandlerBegin("onExtendMeetingTimeTip");
  // Here time is the longest extension on offer, not the time left: showExtendMeetingAlert
  // compares its choices with it. 900 opens the prompt, while 899 is less than the shortest choice
  // and closes an open one.
  if (!meeting_time::amiHost()) return;
  if (time >= kExtendPromptFrom) {
    // A request is on its way: its answer decides.
    if (extendAlertClick_) return;
    showExtendMeetingAlert(time);
    meeting_time::timeHandlerEnd("onExtendMeetingTimeTip");
    return;
  }
  closeExtendAlert();
}

void QvMeetingRootViewCtl::onRspExtendMeetingTime(int64_t extendResult) {
  meeting_time::timeHandlerBegin("onRspExtendMeetingTime");
  // Cleared for success and refusal alike and before the host checks, so the next extension tip
  // can open a prompt again.
  extendAlertClick_ = false;
  if (extendResult == 1) {
    // The tip counts towards the old end, so it goes for attendees as well. Resetting the pointer
    // lets the next remaining time create a new one.
    if (extendTipToast_) {
      extendTipToast_->dismissSelf();
      extendTipToast_.reset();
    }
    if (!meeting_time::amiHost()) return;
    closeExtendAlert();
    knowExtendTip_ = false;
    WdSDKCommonTool::showSuccessToastOnly(kExtendSucceeded);
    meeting_time::timeHandlerEnd("onRspExtendMeetingTime");
    return;
  }
  if (!meeting_time::amiHost()) return;
  WdSDKCommonTool::showFailureToastOnly(kExtendFailed);
  // The service answers with what can still be offered.
  if (socketCommandMgr_) socketCommandMgr_->queryExtendMeetingTime();
  meeting_time::timeHandlerEnd("onRspExtendMeetingTime");
}

void QvMeetingRootViewCtl::onNtyEndMeetingInfo(const nlohmann::json& data) {
  // The first warning wins. A later one neither changes the dialog nor schedules a second leave.
  if (senseAlert_) return;
  meetingManager().setIgnoreCmds();
  // A negative time is raised to 0, which leaves just the grace period. A time of 10 with the 2
  // seconds of grace means leaving after 12.
  const int64_t warnTime = std::max<int64_t>(0, wdsdk_integerValue(wdsdk_safe_StringFroKey(data, "warnTime")));
  // Whatever the user does with the dialog, the meeting is left.
  platform::dispatch::mainQueue()->after(meeting_time::secondsFromNow(double(warnTime) + kEndWarningGraceSeconds),
                                         [weak = weakSelf()] {
                                           if (auto self = weak.lock()) self->leaveMeetingForce(false);
                                         });
  senseAlert_ = QvIMSensitiveAlertCtrl::createWithDetail(
      QString::fromStdString(wdsdk_safe_StringFroKey(data, "warnMessage")), long(warnTime), [] {});
  senseAlert_->showAlertOnVC(shared_from_this());
}

void QvMeetingRootViewCtl::audioOffsetLimit() {
  if (!wsObj_) return;
  wsObj_->startTimeoverTimer();
  wsObj_->reconnectWS("收到 audioOffsetLimit");
}

void QvMeetingRootViewCtl::audioWaitTimeout() {
  const auto transmission = QvMeetingCrtRoomInfoMgr::shared().audioTransmission();
  const int64_t count = transmission ? transmission->lastAudioSendCount() : 0;
  // Reset whether or not the count was sufficient, so the next check counts from zero again.
  if (transmission) transmission->setLastAudioSendCount(0);
  meeting_time::timeLog("[mac-rtc][mac-audio]前十秒 上传音频次数：" + std::to_string(count));
  // The limit itself still passes: 125 uploads raise nothing, 124 raise the warning.
  if (count > kAudioUploadsTooFew) return;
  audioSwitched_ = true;
  showAudioWrongView();
}

// --- Showing and closing ---

QvIMDiscoutToastView* QvMeetingRootViewCtl::tipInfoToast() const { return tipInfoToast_.data(); }

void QvMeetingRootViewCtl::closeExtendAlert() {
  // Taken before the reset below, which would otherwise leave nothing to dismiss.
  const auto alert = extendAlert();
  // Forgotten at once: whoever still holds it, it is no longer shown.
  extendAlert_.reset();
  if (alert) alert->dismissSelf();
}

void QvMeetingRootViewCtl::hideExtendPrompts() {
  // The tip is hidden but not dismissed, so it stays held and keeps counting. Dismissing it would
  // stop its countdown.
  if (extendTipToast_ && extendTipToast_->view()) extendTipToast_->view()->hide();
  closeExtendAlert();
  if (const auto dialog = extendLastAlert()) {
    // Cleared before the dialog goes. Otherwise the next tick would see an armed countdown without
    // a dialog and could present a new one.
    showExtendDiscount_ = false;
    dialog->dismiss();
    extendLastAlert_.reset();
  }
}

void QvMeetingRootViewCtl::closeMeetingTimePrompts() {
  // Disarmed first, so ticks still queued on the main queue cannot bring the end dialog back after
  // everything is closed.
  showExtendDiscount_ = false;
  if (tipInfoToast_) tipInfoToast_->dismissSelf();
  if (extendTipToast_) extendTipToast_->dismissSelf();
  closeExtendAlert();
  if (const auto dialog = extendLastAlert()) dialog->dismiss();
  extendLastAlert_.reset();
  if (lastMinutesAlert_) {
    lastMinutesAlert_->dismiss();
    lastMinutesAlert_.reset();
  }
  // Its countdown ends too; the warning stays held, so a later one is still ignored.
  if (senseAlert_) senseAlert_->closeAction();
}
