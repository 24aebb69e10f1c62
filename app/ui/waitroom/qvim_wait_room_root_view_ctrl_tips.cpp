// How the waiting room shows the state of its meeting socket: tips while it
// reconnects, alerts when it times out.
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"

#include <QWidget>

#include <chrono>

namespace {

// How long the network or a reconnection may stay down before a tip shows.
constexpr std::chrono::seconds kTipDelay{5};

constexpr const char* kNetworkTipText = "网络异常，正在连接...";
constexpr const char* kServiceTipText = "服务异常，正在连接...";
constexpr const char* kReconnectedText = "会议服务连接成功";
constexpr const char* kLeaveText = "离开会议";
constexpr const char* kRetryText = "重连";
// The alerts' own tag for the network kind; the service kind keeps 0.
constexpr int kNetworkAlertLevel = 1;
constexpr int kServiceAlertLevel = 0;

void tipsLog(const std::string& text) {
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-websocket][mac-wait] " + text);
}

}  // namespace

QvIMToastView* QvIMWaitRoomRootViewCtrl::netBrokenToast() const { return netBrokenToast_.data(); }

std::shared_ptr<QvIMFocusViewAlertCtrl> QvIMWaitRoomRootViewCtrl::wsTimeoutAlert() const {
  auto alert = wsTimeoutAlert_.lock();
  // A closed alert counts as none even while someone still holds it.
  return alert && alert->presentingViewController() ? alert : nullptr;
}

// Weak: a report for a controller that has gone needs no answer, and a queue's
// last block must not be what destroys it off the main thread.
void QvIMWaitRoomRootViewCtrl::onMainWhileAlive(std::function<void(QvIMWaitRoomRootViewCtrl&)> body) {
  platform::dispatch::mainQueue()->async([weak = weak_from_this(), body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

// --- Delegate operations: called from the socket's queues ---

void QvIMWaitRoomRootViewCtrl::qvimSocketConnSuccess() {
  onMainWhileAlive([](QvIMWaitRoomRootViewCtrl& self) { self.connSuccessOnMain(); });
}

void QvIMWaitRoomRootViewCtrl::qvimSocketReconnectSuccess() {
  onMainWhileAlive([](QvIMWaitRoomRootViewCtrl& self) { self.reconnectSuccessOnMain(); });
}

void QvIMWaitRoomRootViewCtrl::qvimSocketNetworkAvailable(bool available) {
  if (available) tipsLog("网络正常");
  onMainWhileAlive([available](QvIMWaitRoomRootViewCtrl& self) { self.networkAvailableOnMain(available); });
}

// Answered at once on the asking thread. No repair once the waiting room has ended.
bool QvIMWaitRoomRootViewCtrl::qvimSocketShouldStopReconnect() { return alreadyEnd_.load() || ended_.load(); }

void QvIMWaitRoomRootViewCtrl::qvimSocketReconnectStart() {
  onMainWhileAlive([](QvIMWaitRoomRootViewCtrl& self) { self.reconnectStartOnMain(); });
}

void QvIMWaitRoomRootViewCtrl::qvimSocketReconnectFail() {
  onMainWhileAlive([](QvIMWaitRoomRootViewCtrl& self) { self.reconnectFailOnMain(); });
}

// --- On the main queue ---

void QvIMWaitRoomRootViewCtrl::connSuccessOnMain() {
  tipsLog("等候室服务第一次连接成功");
  firstReconnect_ = false;
  wsMark_ = true;
  wsReconnect_ = false;
  // When the first open came only after retries, what they put up is over.
  dismissReconnectAlert();
  dismissConnectionTip();
}

void QvIMWaitRoomRootViewCtrl::networkAvailableOnMain(bool available) {
  if (available) {
    networkMark_ = true;
    networkReconnect_ = false;
    if (netBrokenToast_ && netBrokenToast_->level() == kNetworkTipLevel) {
      tipsLog("网络异常tip已存在-disappear");
      dismissConnectionTip();
    }
    if (const auto alert = wsTimeoutAlert(); alert && alert->level() == kNetworkAlertLevel) {
      tipsLog("网络异常弹框存在-dismiss");
      dismissReconnectAlert();
    }
    return;
  }
  tipsLog("网络异常，正在连接...");
  networkMark_ = false;
  const unsigned loss = ++networkLossCount_;
  // Held strongly: the check runs even when the window has closed meanwhile.
  platform::dispatch::mainQueue()->after(kTipDelay, [self = shared_from_this(), loss] {
    if (self->networkMark_ || loss != self->networkLossCount_) return;
    if (self->netBrokenToast_) {
      if (self->netBrokenToast_->level() != kServiceTipLevel) {
        tipsLog("网络异常tip已存在-return");
        return;
      }
      tipsLog("disappear服务异常tip");
      self->dismissConnectionTip();
    }
    tipsLog("5秒网络未恢复，显示网络异常tip");
    self->showConnectionTip(kNetworkTipLevel);
  });
}

void QvIMWaitRoomRootViewCtrl::reconnectStartOnMain() {
  // Once the meeting or the waiting room has ended nothing is repaired.
  if (alreadyEnd_ || ended_) return;
  if (firstReconnect_) {
    tipsLog("已经开始重新连接-return");
    return;
  }
  firstReconnect_ = true;
  tipsLog("开始重新连接");
  wsMark_ = false;
  const unsigned attempt = ++reconnectStartCount_;
  platform::dispatch::mainQueue()->after(kTipDelay, [self = shared_from_this(), attempt] {
    if (attempt != self->reconnectStartCount_) return;
    if (self->netBrokenToast_) {
      tipsLog("服务异常tip存在-return");
      return;
    }
    if (self->wsMark_) return;
    tipsLog("5秒未连接上，显示服务异常tip");
    self->showConnectionTip(kServiceTipLevel);
  });
}

void QvIMWaitRoomRootViewCtrl::reconnectSuccessOnMain() {
  tipsLog("重新连接成功");
  wsMark_ = true;
  wsReconnect_ = false;
  firstReconnect_ = false;
  dismissReconnectAlert();
  dismissConnectionTip();
  // After every reconnection, whether or not a tip was up.
  if (QWidget* shown = window()) QvIMMeetingExtendToast::showSuccessMessage(QString::fromUtf8(kReconnectedText), shown);
}

void QvIMWaitRoomRootViewCtrl::reconnectFailOnMain() {
  if (wsTimeoutAlert()) {
    tipsLog("wsTimeoutAlert已存在-return");
    return;
  }
  const int tipLevel = netBrokenToast_ ? netBrokenToast_->level() : 0;
  dismissConnectionTip();
  if (tipLevel == kServiceTipLevel) {
    tipsLog("重连失败，服务异常情况");
    showReconnectAlert(kServiceTipLevel, wsReconnect_);
    wsReconnect_ = true;
    return;
  }
  // Without a service tip the network is taken to be the cause.
  tipsLog("重连失败，网络异常情况");
  showReconnectAlert(kNetworkTipLevel, networkReconnect_);
  networkReconnect_ = true;
}

// --- Tips and alerts ---

void QvIMWaitRoomRootViewCtrl::showConnectionTip(int level) {
  dismissConnectionTip();  // tips never stack
  QWidget* content = platform::ui::contentView(window());
  if (!content) return;
  auto* tip = new QvIMToastView(QvIMToastView::kTypeProgress,
                                QString::fromUtf8(level == kNetworkTipLevel ? kNetworkTipText : kServiceTipText));
  tip->setLevel(level);
  tip->showToastInView(content);
  netBrokenToast_ = tip;
}

void QvIMWaitRoomRootViewCtrl::dismissConnectionTip() {
  if (netBrokenToast_) netBrokenToast_->dismissToast();
  // Gone at once, not only once its deletion has run.
  netBrokenToast_ = nullptr;
}

void QvIMWaitRoomRootViewCtrl::dismissReconnectAlert() {
  if (const auto alert = wsTimeoutAlert()) alert->dismiss();
  wsTimeoutAlert_.reset();
}

void QvIMWaitRoomRootViewCtrl::showReconnectAlert(int tipLevel, bool leaveOnly) {
  const bool network = tipLevel == kNetworkTipLevel;
  QString title;
  QString message;
  if (leaveOnly) {
    title = QString::fromUtf8(network ? "网络异常，请稍后重试" : "服务异常，请稍后重试");
  } else if (network) {
    title = QString::fromUtf8("网络异常");
    message = QString::fromUtf8("请先检查网络设置，再尝试重新连接");
  } else {
    title = QString::fromUtf8("服务异常，请尝试重新连接");
  }
  const QString leave = QString::fromUtf8(kLeaveText);
  auto alert = leaveOnly ? QvIMFocusViewAlertCtrl::create(title, message, QString(), leave, true)
                         : QvIMFocusViewAlertCtrl::create(title, message, leave, QString::fromUtf8(kRetryText), false);
  alert->setLevel(network ? kNetworkAlertLevel : kServiceAlertLevel);
  // Weak: the controller holds the alert it presents.
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  alert->setResultBlock([weak, tipLevel, leaveOnly](bool right) {
    auto self = weak.lock();
    if (!self) return;
    self->wsTimeoutAlert_.reset();
    if (right && !leaveOnly) {
      self->retryAfterAlert(tipLevel);
      return;
    }
    // No QUIT_WAITING_ROOM: the service cannot be reached anyway.
    self->releaseSourceAndClose(kExitLeft);
  });
  alert->presentOnVc(shared_from_this());
  wsTimeoutAlert_ = alert;
}

void QvIMWaitRoomRootViewCtrl::retryAfterAlert(int tipLevel) {
  // The socket goes on reconnecting by itself; this watches it for another minute.
  if (meetingSocket_) meetingSocket_->startTimeoverTimer();
  showConnectionTip(tipLevel);
}
