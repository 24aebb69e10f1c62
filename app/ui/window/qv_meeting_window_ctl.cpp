/*
 * Creates the meeting window on first use, fills it with the root controller's view and centres it
 * when shown. Loading also registers the root controller as the meeting's state delegate. Closing
 * is only a request: the window passes it to the root controller and stays open.
 */
#include "app/ui/window/qv_meeting_window_ctl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

// The close button asks the root controller, which decides how the meeting ends.
class QvMeetingWindowCtl::Window final : public QWidget {
 public:
  explicit Window(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // An accepted close event would hide the window before the root controller had decided
    // anything.
    event->ignore();
    if (onClose_) onClose_();
  }

 private:
  std::function<void()> onClose_;
};

QvMeetingWindowCtl::QvMeetingWindowCtl() = default;

QvMeetingWindowCtl::~QvMeetingWindowCtl() = default;

QWidget* QvMeetingWindowCtl::window() const {
  // A window controller loads its window on the first read, whoever reads it.
  if (!window_) const_cast<QvMeetingWindowCtl*>(this)->loadWindow();
  return window_.get();
}

void QvMeetingWindowCtl::loadWindow() {
  // window_ is set before windowDidLoad() runs, so a read of window() during loading does not load
  // a second one. The root controller does not exist yet, hence the check.
  window_ = std::make_unique<Window>([this] {
    if (rootViewCtl_) rootViewCtl_->onMeetingWindowDidPressClose();
  });
  window_->setMinimumSize(kMinWidth, kMinHeight);
  window_->resize(kWidth, kHeight);
  windowDidLoad();
}

std::shared_ptr<QvMeetingRootViewCtl> QvMeetingWindowCtl::makeRootViewCtl() {
  return std::make_shared<QvMeetingRootViewCtl>();
}

void QvMeetingWindowCtl::windowDidLoad() {
  rootViewCtl_ = makeRootViewCtl();
  QvMeetingManager::shared().setMeetingStateDelegate(rootViewCtl_);
  rootViewCtl_->setMainWindow(window_.get());
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(rootViewCtl_->view());
}

void QvMeetingWindowCtl::show() {
  QWidget* shown = window();
  QRect frame(0, 0, kWidth, kHeight);
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Without a screen the frame stays at the origin.
  if (!screens.isEmpty()) frame.moveCenter(screens.first()->availableGeometry().center());
  shown->setGeometry(frame);
  shown->show();
  shown->raise();
  shown->activateWindow();
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-ui] 会中窗口已显示");
}
