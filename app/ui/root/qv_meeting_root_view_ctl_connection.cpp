// What the root controller does when the meeting socket or the RTC link is
// lost or comes back, and when the account signs in elsewhere.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvim_mervo_connect_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"

#include <QPointer>

#include <chrono>

namespace {

constexpr const char* kConnectionTag = "[mac-rtc][mac-websocket] ";
// A reconnect phase shows its toast only when the socket is still down this much later.
constexpr std::chrono::seconds kReconnectToastDelay{5};

constexpr const char* kWsBrokenText = "服务异常，正在连接...";
constexpr const char* kNetworkBrokenText = "网络异常，正在连接...";
constexpr const char* kWsRecoveredText = "会议服务连接成功";
constexpr const char* kRemoteLoginText = "您的帐号已在其它设备登录";
constexpr const char* kLeaveText = "离开会议";

void connectionLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void connectionTagLog(const std::string& text) { connectionLog(kConnectionTag + text); }

// A dismissed toast reads as none at once, not only once its deletion has run.
void dismissConnectionToast(QPointer<QvIMToastView>& toast) {
  if (toast) toast->dismissToast();
  toast = nullptr;
}

QWidget* connectionContentOf(const std::shared_ptr<platform::ui::Window>& window) {
  return window ? platform::ui::contentView(window->widget()) : nullptr;
}

}  // namespace

// The meeting socket's owner side. The socket holds it weakly; it holds the
// controller weakly too. It may be called from any thread: every report
// except the two that answer at once moves to the main queue.
class QvMeetingRootViewCtl::SocketDelegate final : public QvIMSocketConnectionObjectDelegate {
 public:
  explicit SocketDelegate(std::weak_ptr<QvMeetingRootViewCtl> owner) : owner_(std::move(owner)) {}

  bool respondsToQvimSocketConnSuccess() const override { return true; }
  bool respondsToQvimSocketReconnectStart() const override { return true; }

  void qvimSocketConnSuccess() override { post(&QvMeetingRootViewCtl::qvimSocketConnSuccess); }
  void qvimSocketReconnectSuccess() override { post(&QvMeetingRootViewCtl::qvimSocketReconnectSuccess); }
  void qvimSocketReconnectStart() override { post(&QvMeetingRootViewCtl::qvimSocketReconnectStart); }
  void qvimSocketReconnectFail() override { post(&QvMeetingRootViewCtl::qvimSocketReconnectFail); }
  void qvimSocketDidReceiveMeetingEnd() override { post(&QvMeetingRootViewCtl::qvimSocketDidReceiveMeetingEnd); }
  void qvimSocketDidReceiveMeetingRemoteLogin() override {
    post(&QvMeetingRootViewCtl::qvimSocketDidReceiveMeetingRemoteLogin);
  }
  void qvimSocketNetworkAvailable(bool available) override {
    platform::dispatch::mainQueue()->async([owner = owner_, available] {
      if (auto self = owner.lock()) self->qvimSocketNetworkAvailable(available);
    });
  }
  // A failed attempt changes nothing: the phase start and its time-over decide.
  void qvimSocketConnectionFail(const std::string&, bool) override {}

  // Asked on the main queue by the reconnect step; a gone controller ends the repair.
  bool qvimSocketShouldStopReconnect() override {
    const auto owner = owner_.lock();
    return !owner || owner->qvimSocketShouldStopReconnect();
  }

 private:
  void post(void (QvMeetingRootViewCtl::*report)()) {
    platform::dispatch::mainQueue()->async([owner = owner_, report] {
      if (auto self = owner.lock()) ((*self).*report)();
    });
  }

  const std::weak_ptr<QvMeetingRootViewCtl> owner_;
};

void QvMeetingRootViewCtl::attachSocketDelegate() {
  socketDelegate_ = std::make_shared<SocketDelegate>(weakSelf());
  wsObj_->setDelegate(socketDelegate_);
}

QWidget* QvMeetingRootViewCtl::connectionToastHost() const {
  if (amiScreenSharing()) return screenShareContentView();
  return connectionContentOf(mainWindow());
}

QvIMToastView* QvMeetingRootViewCtl::showConnectionToast(const char* text, QWidget* host) {
  if (!host) return nullptr;
  auto* toast = new QvIMToastView(QvIMToastView::kTypeProgress, QString::fromUtf8(text));
  toast->showToastInView(host);
  return toast;
}

std::shared_ptr<QvIMFocusViewAlertCtrl> QvMeetingRootViewCtl::presentConnectionAlert(
    const char* title, const char* message, const char* left, const char* right, bool hideLeft,
    std::function<void(bool right)> result) {
  auto alert = QvIMFocusViewAlertCtrl::create(QString::fromUtf8(title), QString::fromUtf8(message),
                                              QString::fromUtf8(left), QString::fromUtf8(right), hideLeft);
  alert->setResultBlock(std::move(result));
  alert->presentOnVc(shared_from_this());
  return alert;
}

// --- The meeting socket ---

void QvMeetingRootViewCtl::qvimSocketConnSuccess() {
  dismissConnectionToast(wsBrokenToast_);
  if (const auto alert = wsTimeoutAlert()) alert->dismiss();
  wsConnected_ = true;
  wsReconnected_ = false;
  firstReconnect_ = false;
  // The entering overlay stays until the meeting socket is first open.
  if (loadingView_) {
    loadingView_->hide();
    loadingView_->setParent(nullptr);
  }
  configAudioCallback();
}

void QvMeetingRootViewCtl::qvimSocketReconnectStart() {
  // While the RTC link is down after the entry, its own prompts own the screen.
  if (!mervoConnected_ && enterRoomCalled_) return;
  if (firstReconnect_) {
    connectionTagLog("已经开始重连 - return");
    return;
  }
  firstReconnect_ = true;
  wsConnected_ = false;
  const uint64_t phase = ++reconnectPhase_;
  platform::dispatch::mainQueue()->after(kReconnectToastDelay, [weak = weakSelf(), phase] {
    auto self = weak.lock();
    if (!self || self->wsConnected_ || self->reconnectPhase_ != phase) return;
    if (self->wsBrokenToast_) {
      connectionTagLog("ws服务 5秒未连接上 - 显示服务异常tip - 已经显示 return");
      return;
    }
    connectionTagLog("ws服务 5秒未连接上 - 显示服务异常tip");
    self->wsBrokenToast_ = self->showConnectionToast(kWsBrokenText, self->connectionToastHost());
  });
}

void QvMeetingRootViewCtl::qvimSocketReconnectSuccess() {
  connectionTagLog("重新连接成功");
  wsConnected_ = true;
  wsReconnected_ = false;
  firstReconnect_ = false;
  const auto alert = wsTimeoutAlert();
  // A reconnect that nobody saw is not announced.
  if (wsBrokenToast_ || alert) WdSDKCommonTool::showSuccessToastOnly(kWsRecoveredText);
  connectionTagLog("tip提示消失，弹框消失");
  dismissConnectionToast(wsBrokenToast_);
  if (alert) alert->dismiss();
  const auto me = meetingManager().myself();
  if (me && me->audioAvailable()) {
    connectionTagLog("当前麦克风开启，补发指令");
    if (socketCommandMgr_) socketCommandMgr_->soundSwitch(true);
  }
  sendPendingZdReconnected();
}

void QvMeetingRootViewCtl::qvimSocketReconnectFail() {
  if (!mervoConnected_ && enterRoomCalled_) {
    connectionLog("[mac-rtc] Kelvara在重连，优先走Kelvara重连逻辑-return");
    return;
  }
  dismissConnectionToast(wsBrokenToast_);
  if (wsTimeoutAlert()) {
    connectionTagLog("wsTimeoutAlert 已经显示 - return");
    return;
  }
  connectionTagLog(std::string("重连失败,第") + (wsReconnected_ ? "1" : "0") + "次");
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  std::shared_ptr<QvIMFocusViewAlertCtrl> alert;
  if (!wsReconnected_) {
    alert = presentConnectionAlert("服务异常", "异常期间会议记录将无法被保存， 请尝试重新入会", kLeaveText, "重连", false,
                                   [weak](bool retry) {
                                     auto self = weak.lock();
                                     if (!self) return;
                                     if (!retry) {
                                       self->leaveMeetingForce(false);
                                       return;
                                     }
                                     connectionLog("[mac-rtc] 服务异常-用户点击 [重试] 显示 服务异常tip提示 ");
                                     // The socket goes on reconnecting by itself; this watches it once more.
                                     if (self->wsObj_) self->wsObj_->startTimeoverTimer();
                                     self->wsBrokenToast_ =
                                         self->showConnectionToast(kWsBrokenText, self->connectionToastHost());
                                   });
    wsReconnected_ = true;
  } else {
    alert = presentConnectionAlert("服务异常，请稍后重试", "", "", kLeaveText, true, [weak](bool) {
      if (auto self = weak.lock()) self->leaveMeetingForce(false);
    });
  }
  wsTimeoutAlert_ = alert;
}

void QvMeetingRootViewCtl::qvimSocketNetworkAvailable(bool available) {
  if (available) {
    connectionTagLog("网络可用");
    if (!enterRoomCalled_) dismissConnectionToast(mervoBrokenToast_);
    return;
  }
  connectionTagLog("网络不可用");
  // After the entry has been requested the RTC reactions speak for the network.
  if (enterRoomCalled_ || mervoBrokenToast_) return;
  mervoBrokenToast_ = showConnectionToast(kNetworkBrokenText, connectionContentOf(mainWindow()));
}

void QvMeetingRootViewCtl::qvimSocketDidReceiveMeetingEnd() { leaveMeetingForce(false); }

void QvMeetingRootViewCtl::qvimSocketDidReceiveMeetingRemoteLogin() { onRemoteLogin(); }

void QvMeetingRootViewCtl::onRemoteLogin() {
  if (isProcessingRemoteLogin_) return;
  // From now on the meeting socket no longer reconnects.
  isProcessingRemoteLogin_ = true;
  WdSDKCommonTool::showFailureToast(kRemoteLoginText, [weak = weakSelf()] {
    if (auto self = weak.lock()) self->leaveMeetingForce(false);
  });
}

// --- The RTC link, timed by the loss counter ---

void QvMeetingRootViewCtl::showTipInfo() {
  connectionLog("[mac-rtc][mac-mervo] Kelvara服务 5秒未连接成功");
  // One network toast at a time: an earlier one would otherwise stay for good.
  dismissConnectionToast(mervoBrokenToast_);
  mervoBrokenToast_ = showConnectionToast(kNetworkBrokenText, connectionToastHost());
}

void QvMeetingRootViewCtl::showReEnterAlert() {
  connectionLog("[mac-rtc][mac-mervo] Kelvara服务 60秒未连接成功");
  if (const auto alert = wsTimeoutAlert()) alert->dismiss();
  if (const auto alert = mervoTimeoutAlert()) alert->dismiss();
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  mervoTimeoutAlert_ = presentConnectionAlert(
      "网络异常", "请先检查网络设置，再尝试重新入会", kLeaveText, "重新入会", false, [weak](bool reEnter) {
        auto self = weak.lock();
        if (!self) return;
        if (self->mervoConnectManager_) {
          self->mervoConnectManager_->closeWhenReconnect();
          self->mervoConnectManager_.reset();
        }
        if (!reEnter) {
          self->leaveMeetingForce(false);
          return;
        }
        self->reEnterAfterLostLink();
      });
}

void QvMeetingRootViewCtl::reEnterAfterLostLink() {
  connectionLog("[mac-rtc][mac-mervo] 点击-重新入会");
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  if (const auto info = room.meetingInfoModel()) info->setAttendeeSet({});
  room.attendeeDictionary().clear();
  connectionLog("[mac-rtc][mac-mervo] 清理当前成员列表");
  QvMeetingManager& manager = meetingManager();
  manager.setMarkExitForReconnect(true);
  isMervoEnter_ = true;
  dismissConnectionToast(mervoBrokenToast_);
  manager.exitRoomWhenError();
  if (const auto item = attendeeVcItem(); item && !item->isCollapsed()) qvInMeetingCtrlHideRightCtrl();
  // The entering overlay covers the whole window until the meeting socket opens again.
  if (QWidget* content = connectionContentOf(mainWindow())) {
    QvIMLoadingView* overlay = loadingView();
    overlay->setParent(content);
    platform::ui::pinToEdges(overlay, content);
    overlay->show();
    overlay->raise();
  }
}
