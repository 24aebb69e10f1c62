/*
 * Shows a fixed-size warning bubble in a popover that hangs from an anchor widget.
 * displayFromSourceView closes an earlier popover and hands this controller to a new one as its
 * content; viewDidAppear then finds the popover's frame as the view's parent and recolours it. The
 * controller refers to its popover only weakly, so dismissSelf does nothing once the popover is
 * gone.
 */
#include "app/ui/video_layout/menus/qvim_audio_wrong_pop_ctrl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"

const char* const QvIMAudioWrongPopCtrl::kBlue = "007AFF";
const QString QvIMAudioWrongPopCtrl::kText = QStringLiteral("音频传输异常，请尝试切换或重启麦克风");

std::shared_ptr<QvIMAudioWrongPopCtrl> QvIMAudioWrongPopCtrl::create() {
  return std::shared_ptr<QvIMAudioWrongPopCtrl>(new QvIMAudioWrongPopCtrl());
}

QvIMAudioWrongPopCtrl::~QvIMAudioWrongPopCtrl() = default;

QWidget* QvIMAudioWrongPopCtrl::loadView() {
  auto* root = new platform::ui::Box();
  root->resize(kWidth, kHeight);
  return root;
}

void QvIMAudioWrongPopCtrl::viewDidLoad() { createSubview(); }

void QvIMAudioWrongPopCtrl::createSubview() {
  auto* root = static_cast<platform::ui::Box*>(view());
  root->setCornerRadius(kCornerRadius);
  root->setClipsToBounds(true);
  root->setFillColor(WdSDKCommonTool::colorFromString(kBlue));
  setPreferredContentSize(QSizeF(kWidth, kHeight));
  text_ = new NSLabel(root);
  text_->setFont(platform::ui::systemFont(kTextFont));
  text_->setTextColor(Qt::white);
  text_->setTextAlignment(Qt::AlignHCenter);
  text_->setText(kText);
  platform::ui::followSuperview(text_, root, [this, root] {
    // With a root 36 high the label's top is (36 - 16) / 2 = 10, which centres its 16-high box.
    text_->setGeometry(0, (root->height() - kTextHeight) / 2, root->width(), kTextHeight);
  });
}

void QvIMAudioWrongPopCtrl::displayFromSourceView(QWidget* anchor) {
  if (!anchor) return;
  // An older bubble would stay for good: it never closes by itself and
  // dismissSelf reaches only the newest.
  if (auto old = popover_.lock()) old->close();
  auto popover = std::make_shared<platform::ui::Popover>();
  popover->setContentSize(QSizeF(kWidth, kHeight));
  popover->setAppearance(platform::ui::Popover::Appearance::kVibrantLight);
  // Stays when the user clicks elsewhere.
  popover->setBehavior(platform::ui::Popover::Behavior::kApplicationDefined);
  popover->setDrawsAnchorArrow(true);
  // shared_from_this needs a shared owner; the private constructor leaves create() as the way to
  // get one.
  popover->setContentViewController(shared_from_this());
  popover->showRelativeToRect(QRectF(), anchor, platform::ui::RectEdge::kMinY);
  // Weak, because the popover already holds this controller and a strong reference back would keep
  // both alive for good.
  popover_ = popover;
}

void QvIMAudioWrongPopCtrl::viewDidAppear() {
  platform::ui::ViewController::viewDidAppear();
  auto* frame = dynamic_cast<platform::ui::Box*>(view()->parentWidget());
  if (!frame) return;
  const QColor blue = WdSDKCommonTool::colorFromString(kBlue);
  frame->setFillColor(blue);
  // Over the arrow of a bubble that hangs below its anchor.
  auto* cover = new platform::ui::Box(frame);
  cover->setFillColor(blue);
  cover->setGeometry((frame->width() - kArrowCoverWidth) / 2, 0, kArrowCoverWidth, kArrowCoverHeight);
  // Qt leaves a child hidden when it is added to a parent that is already visible, so it must be
  // shown explicitly.
  cover->show();
  arrowCover_ = cover;
}

void QvIMAudioWrongPopCtrl::dismissSelf() {
  if (auto popover = popover_.lock()) popover->close();
}
