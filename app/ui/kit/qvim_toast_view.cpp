/*
 * Builds a toast whose parts depend on its type, and attaches it to a host view. The constructor
 * creates the children, resizeEvent() places them, and showToastInView() registers a callback that
 * centres the toast horizontally in its host. Both dismissToast() and the close button end in
 * removeFromSuperview().
 */
#include "app/ui/kit/qvim_toast_view.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"

#include <QPointer>

namespace {

constexpr double kCornerRadius = 8;
constexpr double kShadowAlpha = 0.25;
constexpr double kShadowBlur = 8;
constexpr double kFontSize = 14;

QString iconName(unsigned type) {
  switch (type) {
    case QvIMToastView::kTypeProgress:
      return QStringLiteral("qvim_loading_logo");
    case QvIMToastView::kTypeWarning:
      return QStringLiteral("qvim_loading_attention");
    default:
      // The text type and unknown values get no icon, yet the layout still keeps the icon's slot
      // free to the left of the text.
      return {};
  }
}

}  // namespace

QvIMToastView::QvIMToastView(unsigned type, const QString& text) : type_(type), detailString_(text) {
  setFillColor(Qt::white);
  setCornerRadius(kCornerRadius);
  setShadow(QColor::fromRgbF(0, 0, 0, kShadowAlpha), QPointF(0, 0), kShadowBlur);
  createSubview();
}

void QvIMToastView::createSubview() {
  icon_ = new platform::ui::ImageView(this);
  const QString name = iconName(type_);
  if (!name.isEmpty()) icon_->setImage(platform::ui::imageNamed(name));
  if (type_ == kTypeWarning) {
    close_ = new platform::ui::Button(this);
    const QPixmap image = platform::ui::imageNamed(QStringLiteral("qvim_loading_delete"));
    close_->setImage(image);
    // Without the image the button would be invisible: show a cross instead.
    if (image.isNull()) {
      close_->setAttributedTitle(platform::ui::AttributedString(
          QStringLiteral("\u2715"), platform::ui::systemFont(kFontSize), QvIMColor::_black046()));
    }
    close_->setAction([this] { closeAction(); });
  }
  detailT_ = new NSLabel(this);
  detailT_->setFont(platform::ui::systemFont(kFontSize, QFont::Medium));
  detailT_->setTextColor(QvIMColor::_black086());
  detailT_->setText(detailString_);
  // Qt holds back the resize event of a hidden widget until it is shown, so the children get their
  // geometry then.
  resize(kWidth, kHeight);
}

void QvIMToastView::resizeEvent(QResizeEvent* event) {
  Box::resizeEvent(event);
  const int middle = height() / 2;
  icon_->setGeometry(kIconLeft, middle - kIconSize / 2, kIconSize, kIconSize);
  if (close_) close_->setGeometry(width() - kCloseRightInset - kIconSize, middle - kIconSize / 2, kIconSize, kIconSize);
  const int left = kIconLeft + kIconSize + kTextGap;
  const int rightInset = close_ ? kTextRightInsetWithClose : kTextRightInset;
  // At a width of 320 the text starts at 12 + 20 + 12 = 44 and is 320 - 44 - 12 = 264 wide, or 232
  // with the close button.
  detailT_->setGeometry(left, middle - kTextHeight / 2, width() - left - rightInset, kTextHeight);
}

void QvIMToastView::showToastInView(QWidget* view) {
  if (!view) return;
  platform::ui::detachFromSuperview(this);
  setParent(view);
  // Turns null when the toast is deleted, so the layout callback then does nothing.
  QPointer<QvIMToastView> self(this);
  platform::ui::followSuperview(this, view, [self, view] {
    if (self) self->setGeometry((view->width() - kWidth) / 2, kTop, kWidth, kHeight);
  });
  show();
  raise();
}

void QvIMToastView::dismissToast() { platform::ui::removeFromSuperview(this); }

void QvIMToastView::closeAction() {
  if (closeBlock_) {
    // Runs a copy, so the block may call setCloseBlock() without destroying the function that is
    // executing.
    auto block = closeBlock_;
    block();
  }
  platform::ui::removeFromSuperview(this);
}
