#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace {

void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

}  // namespace

// The window never closes by itself: leaving goes through the controller.
class QvIMWaitRoomRootViewCtrl::Window final : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    log("[mac-rtc][mac-wait] 离开等候室");
  }
};

QvIMWaitRoomRootViewCtrl::QvIMWaitRoomRootViewCtrl() = default;

QvIMWaitRoomRootViewCtrl::~QvIMWaitRoomRootViewCtrl() {
  if (view_ && !view_->parent()) delete view_;
  log("[mac-rtc][mac-wait] QvIMWaitRoomRootViewCtrl 释放");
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
    mainWindow_ = std::make_unique<Window>();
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
  log("[mac-rtc][mac-wait] 等候室窗口已显示");
}

void QvIMWaitRoomRootViewCtrl::releaseSourceAndClose(int code) {
  if (ignoreNext_) return;
  // Giving up meetingWindowCtl may drop the last owner; stay alive to the end.
  const std::shared_ptr<QvIMWaitRoomRootViewCtrl> self = shared_from_this();
  log("[mac-rtc][mac-wait] releaseSourceAndClose: " + std::to_string(code) +
      " (1:被主持人移除、其他设备登录、挤占、主持人结束会议、会前进程关闭 0:收到离开指令触发 -1:主持人准入)");
  if (mainWindow_) mainWindow_->hide();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  if (finishWaitBlock_) finishWaitBlock_(code == kExitAdmitted);
}
