#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "platform/dispatch/main_queue.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace {

void waitRoomLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

constexpr const char* kLogActiveMeeting = "[mac-rtc] 会前模型 onNotifyActiveMeeting";
constexpr const char* kLogQuitMeeting = "[mac-rtc] 会前模型 onNotifyQuitMeeting";

}  // namespace

// The window never closes by itself: leaving goes through the controller.
class QvIMWaitRoomRootViewCtrl::Window final : public QWidget {
 public:
  explicit Window(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (onClose_) onClose_();
  }

 private:
  std::function<void()> onClose_;
};

QvIMWaitRoomRootViewCtrl::QvIMWaitRoomRootViewCtrl() = default;

QvIMWaitRoomRootViewCtrl::~QvIMWaitRoomRootViewCtrl() {
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(connectionLostToken_);
  // An ended waiting room let its socket go already; once is what the waitRoomLog shows.
  if (meetingSocket_ && !ended_) meetingSocket_->disconnect();
  if (view_ && !view_->parent()) delete view_;
  waitRoomLog("[mac-rtc][mac-wait] QvIMWaitRoomRootViewCtrl 释放");
}

QWidget* QvIMWaitRoomRootViewCtrl::window() const { return mainWindow_.get(); }

QWidget* QvIMWaitRoomRootViewCtrl::view() {
  if (!view_) {
    view_ = new QWidget();
    viewDidLoad();
  }
  return view_;
}

void QvIMWaitRoomRootViewCtrl::viewDidLoad() {
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Window, WdSDKCommonTool::colorFromString(kBackgroundColor));
  view_->setPalette(palette);
  view_->setAutoFillBackground(true);
}

void QvIMWaitRoomRootViewCtrl::showWaitRoomView() {
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(shared_from_this());
  if (!mainWindow_) {
    mainWindow_ = std::make_unique<Window>(onMain(&QvIMWaitRoomRootViewCtrl::leaveWaitRoom));
    auto* layout = new QVBoxLayout(mainWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view());
    mainWindow_->setMinimumSize(kWidth, kHeight);
  }
  QRect frame(0, 0, kWidth, kHeight);
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!screens.isEmpty()) frame.moveCenter(screens.first()->availableGeometry().center());
  mainWindow_->setGeometry(frame);
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
  waitRoomLog("[mac-rtc][mac-wait] 等候室窗口已显示");
  if (!preMeetingSocketMgr_) openHostLink();
  if (!meetingSocket_) connectWebSocket();
}

std::function<void()> QvIMWaitRoomRootViewCtrl::onMain(void (QvIMWaitRoomRootViewCtrl::*method)()) {
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  return [weak, method] {
    platform::dispatch::mainQueue()->async([weak, method] {
      if (auto self = weak.lock()) ((*self).*method)();
    });
  };
}

// --- Meeting socket ---

void QvIMWaitRoomRootViewCtrl::connectWebSocket() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  meetingSocket_ = QvIMSocketConnectionObject::create();
  room.setMeetingSocket(meetingSocket_);
  setupSocketCommandManager();
  meetingSocket_->setDelegate(std::static_pointer_cast<QvIMSocketConnectionObjectDelegate>(shared_from_this()));
  // The address carries the token and the meeting password: it is not logged here.
  waitRoomLog("[mac-rtc][mac-wait] 连接 socket");
  meetingSocket_->connectWithUrl(room.wsUrl().value_or("") + kJoinWaitingRoomSuffix);
}

void QvIMWaitRoomRootViewCtrl::setupSocketCommandManager() {
  commandMgr_ = QvMeetingSocketCommandMgr::initWithSocketObj(meetingSocket_);
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  // The command layer calls these on the main queue.
  auto endWith = [weak](int code) {
    return [weak, code] {
      if (auto self = weak.lock()) self->end(code);
    };
  };
  commandMgr_->setOnNotifyWaitingRoomEnterMeeting(
      [weak](const std::string&, const std::string&, const std::string& targetAccountId) {
        auto self = weak.lock();
        if (self && isForMe(targetAccountId)) self->end(kExitAdmitted);
      });
  commandMgr_->setOnResponseQuitWaitingRoom([weak](bool) {
    if (auto self = weak.lock()) self->end(kExitLeft);
  });
  commandMgr_->setOnNotifyRemoveWaitingRoom(
      [weak](const std::string&, const std::string&, const std::string& targetAccountId) {
        auto self = weak.lock();
        if (self && isForMe(targetAccountId)) self->end(kExitRemoved);
      });
  commandMgr_->setOnRemoteLogin(endWith(kExitRemoved));
  commandMgr_->setOnForceOccupy([end = endWith(kExitRemoved)](const nlohmann::json&) { end(); });
  commandMgr_->setOnNotifyLeave([end = endWith(kExitRemoved)](const std::string&) { end(); });
  commandMgr_->setOnNtyEndMeetingInfo([end = endWith(kExitRemoved)](const nlohmann::json&) { end(); });
}

bool QvIMWaitRoomRootViewCtrl::isForMe(const std::string& targetAccountId) {
  return targetAccountId.empty() || targetAccountId == QvMeetingSdkConfig::shared().accountId();
}

void QvIMWaitRoomRootViewCtrl::leaveWaitRoom() {
  if (ended_) return;
  waitRoomLog("[mac-rtc][mac-wait] 离开等候室");
  if (meetingSocket_ && commandMgr_ && meetingSocket_->connectionState() == QvIMSocketConnectionObject::kReadyOpen) {
    commandMgr_->waitRoomLeave(kLeaveType, kLeaveReason);  // the service's answer ends the waiting room
    return;
  }
  end(kExitLeft);
}

// --- Host link ---

void QvIMWaitRoomRootViewCtrl::openHostLink() {
  preMeetingSocketMgr_ = std::make_unique<QvPreMeetingSocketMgr>();
  preMeetingSocketMgr_->setOnNotifyQuitMeeting(onMain(&QvIMWaitRoomRootViewCtrl::hostAskedToQuit));
  preMeetingSocketMgr_->setOnNotifyActiveMeeting(onMain(&QvIMWaitRoomRootViewCtrl::hostAskedToActivate));
  preMeetingSocketMgr_->open([](bool) {});
  connectionLostToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      QvPreSocketObj::kConnectionLostNotification,
      [lost = onMain(&QvIMWaitRoomRootViewCtrl::hostLinkLost)](const platform::foundation::Notification&) { lost(); });
}

void QvIMWaitRoomRootViewCtrl::hostAskedToQuit() {
  waitRoomLog(kLogQuitMeeting);
  leaveWaitRoom();
}

void QvIMWaitRoomRootViewCtrl::hostAskedToActivate() {
  waitRoomLog(kLogActiveMeeting);
  if (!mainWindow_ || ended_) return;
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void QvIMWaitRoomRootViewCtrl::hostLinkLost() { end(kExitRemoved); }

// --- The end ---

void QvIMWaitRoomRootViewCtrl::end(int code) { releaseSourceAndClose(code); }

void QvIMWaitRoomRootViewCtrl::releaseSourceAndClose(int code) {
  if (ignoreNext_ || ended_) return;
  ended_ = true;
  // Giving up meetingWindowCtl may drop the last owner; stay alive to the end.
  const std::shared_ptr<QvIMWaitRoomRootViewCtrl> self = shared_from_this();
  waitRoomLog("[mac-rtc][mac-wait] releaseSourceAndClose: " + std::to_string(code) +
      " (1:被主持人移除、其他设备登录、挤占、主持人结束会议、会前进程关闭 0:收到离开指令触发 -1:主持人准入)");
  if (mainWindow_) mainWindow_->hide();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  if (meetingSocket_) meetingSocket_->disconnect();
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(connectionLostToken_);
  if (code == kExitAdmitted) {
    if (preMeetingSocketMgr_) preMeetingSocketMgr_->close();  // the meeting opens a link of its own
    if (finishWaitBlock_) finishWaitBlock_(true);
    return;
  }
  if (!preMeetingSocketMgr_) {
    if (finishWaitBlock_) finishWaitBlock_(false);
    return;
  }
  // The handler ends the process: the host hears of it first. The notice's
  // callback keeps the controller until then.
  preMeetingSocketMgr_->notifyPreModuleQuitMeetingErrCodeMsg(false, 0, kQuitNoticeText, [self] {
    self->preMeetingSocketMgr_->close();
    if (self->finishWaitBlock_) self->finishWaitBlock_(false);
  });
}

// --- Token refresh reports of the meeting socket ---

void QvIMWaitRoomRootViewCtrl::qvimSocketDidReceiveMeetingEnd() {}
void QvIMWaitRoomRootViewCtrl::qvimSocketDidReceiveMeetingRemoteLogin() {}
