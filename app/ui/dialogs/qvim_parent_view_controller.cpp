/*
 * Shows a dialog either stretched over the meeting window or, while the screen is shared, in a
 * separate window without the mask. The choice is made on presenting; a refresh asks about sharing
 * again, while dismissal goes by whether the separate window exists. An embedded dialog is kept
 * alive by the root controller, or by itself when there is none, until it is dismissed.
 */
#include "app/ui/dialogs/qvim_parent_view_controller.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <QString>

QvIMParentViewController::~QvIMParentViewController() {
  // A mask with a parent is deleted by that parent; one that was detached or never laid out is
  // left to this object.
  if (maskView_ && !maskView_->parentWidget()) delete maskView_.data();
}

platform::ui::Box* QvIMParentViewController::maskView() {
  if (!maskView_) {
    auto* mask = new platform::ui::Box;
    mask->setFillColor(QColor::fromRgbF(1, 1, 1, kMaskAlpha));
    mask->setOnClick([this] { maskAction(); });
    maskView_ = mask;
  }
  return maskView_;
}

void QvIMParentViewController::setMaskView(platform::ui::Box* mask) { maskView_ = mask; }

void QvIMParentViewController::layoutParentSubview() {
  platform::ui::Box* mask = maskView();
  mask->setParent(view());
  platform::ui::pinToEdges(mask, view());
  mask->show();
  mask->lower();
}

bool QvIMParentViewController::rootReportsSharing() const {
  // Without a meeting window controller the answer is false even during sharing.
  return windowCtrl_.lock() && QvMeetingScreenShareState::rootViewController() &&
         QvMeetingScreenShareState::amiScreenSharing();
}

void QvIMParentViewController::presentSelfAsSheet() {
  // Must come before the sharing check, which reads windowCtrl_.
  windowCtrl_ = QvMeetingSdkConfig::shared().meetingWindowCtl();
  auto ctrl = windowCtrl_.lock();
  if (!rootReportsSharing()) {
    QWidget* content = ctrl ? platform::ui::contentView(ctrl->window()) : nullptr;
    if (!content) return;
    if (auto root = QvMeetingScreenShareState::rootViewController()) {
      root->addChildViewController(shared_from_this());
    } else {
      // A deliberate cycle: the dialog owns itself until dismissSheet resets this.
      selfHold_ = shared_from_this();
    }
    view()->setParent(content);
    platform::ui::pinToEdges(view(), content);
    view()->show();
    view()->raise();
    return;
  }
  if (maskView_) platform::ui::detachFromSuperview(maskView_);
  view()->setFixedSize(displaySize_.toSize());
  auto window = platform::ui::Window::create(platform::ui::Window::kUnifiedTitleAndToolbar);
  window->setLevel(kOwnWindowLevel);
  window->setContentViewController(shared_from_this());
  window->setFrame(platform::ui::centredOnMainScreen(displaySize_));
  window->makeKeyAndOrderFront();
  platform::ui::activateIgnoringOtherApps(window->widget());
  presentWindow_ = window;
}

void QvIMParentViewController::refreshWithDataSource(const QVariant& /*dataSource*/, const QSizeF& displaySize,
                                                     const QVariant& /*content*/) {
  displaySize_ = displaySize;
  if (!rootReportsSharing()) return;
  if (auto window = presentWindow_.lock()) window->setFrame(platform::ui::centredOnMainScreen(displaySize));
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(
      QStringLiteral("[mac-rtc][mac-ui] 延长会议弹框，刷新尺寸：{%1, %2}")
          .arg(displaySize.width())
          .arg(displaySize.height())
          .toStdString());
  view()->setFixedSize(displaySize.toSize());
}

void QvIMParentViewController::dismissSheet() {
  if (auto window = presentWindow_.lock()) {
    window->orderOut();
    return;
  }
  // Dropping the root's reference or selfHold_ may release the last owner, so this one keeps the
  // object alive to the end of the function.
  auto keep = weak_from_this().lock();
  if (isViewLoaded()) platform::ui::detachFromSuperview(view());
  removeFromParentViewController();
  selfHold_.reset();
}
