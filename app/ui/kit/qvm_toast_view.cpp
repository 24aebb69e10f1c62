/*
 * Sizes a toast to its message, places it in a window's content view and schedules its removal on
 * the main queue. show() applies the standard look and owns the toast until it has a parent.
 * setupView() fixes the size once, so the callback that follows the content view only moves the
 * toast.
 */
#include "app/ui/kit/qvm_toast_view.h"

#include "platform/dispatch/main_queue.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QPointer>

#include <chrono>
#include <cmath>

QvMToastView* QvMToastView::show(const QString& message, QWidget* window) {
  auto* toast = new QvMToastView(message, QColor::fromRgbF(0, 0, 0, kBackgroundAlpha), Qt::white,
                                 platform::ui::systemFont(kFontSize), kCornerRadius, kMaxWidth, kPadding);
  toast->showOnWindow(window);
  // showOnWindow() sets a parent only if the window has a content view. Without one nothing else
  // would own the toast, so it is deleted and the caller gets null.
  if (!toast->parentWidget()) {
    delete toast;
    return nullptr;
  }
  return toast;
}

QvMToastView::QvMToastView(const QString& message, const QColor& backgroundColor, const QColor& textColor,
                           const QFont& font, double cornerRadius, double maxWidth, double padding)
    : message_(message),
      backgroundColor_(backgroundColor),
      textColor_(textColor),
      font_(font),
      cornerRadius_(cornerRadius),
      maxWidth_(maxWidth),
      padding_(padding) {
  setupView();
}

void QvMToastView::setupView() {
  setFillColor(backgroundColor_);
  setCornerRadius(cornerRadius_);
  label_ = new platform::ui::TextField(this);
  label_->setFont(font_);
  label_->setTextColor(textColor_);
  label_->setAlignment(Qt::AlignHCenter);
  // Longer messages wrap inside the maximum width instead of running off
  // the window.
  label_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  label_->setMaximumNumberOfLines(0);
  label_->setStringValue(message_);
  // The extra unit gives a one-line message slack against wrapping. The cap leaves room for both
  // paddings, 300 - 2 * 8 = 284 in the standard look.
  const double textWidth = std::min(platform::ui::TextField::textWidth(label_->attributedStringValue()) + 1,
                                    maxWidth_ - 2 * padding_);
  const double textHeight = label_->fittingHeight(textWidth);
  label_->setGeometry(int(padding_), int(padding_), int(std::ceil(textWidth)), int(std::ceil(textHeight)));
  resize(int(std::ceil(textWidth + 2 * padding_)), int(std::ceil(textHeight + 2 * padding_)));
}

void QvMToastView::showOnWindow(QWidget* window) {
  QWidget* content = platform::ui::contentView(window);
  if (!content) return;
  platform::ui::detachFromSuperview(this);
  setParent(content);
  // Both pointers turn null on deletion, so the callback skips a toast or content view that is
  // gone.
  QPointer<QvMToastView> self(this);
  QPointer<QWidget> superview(content);
  platform::ui::followSuperview(this, content, [self, superview] {
    if (self && superview) self->move((superview->width() - self->width()) / 2, kTop);
  });
  QWidget::show();
  raise();
  using Seconds = std::chrono::duration<double>;
  // Every call schedules a removal of its own, so showing the toast again does not postpone the
  // first one.
  platform::dispatch::mainQueue()->after(
      std::chrono::duration_cast<platform::dispatch::Duration>(Seconds(kLifetimeSeconds)),
      [self] { platform::ui::removeFromSuperview(self); });
}
