/*
 * Draws an image and a one-line title, and routes clicks through QAbstractButton's clicked signal
 * to fire, which runs the stored action. performClick goes through the same signal, so mouse and
 * programmatic clicks share one path.
 */
#include "platform/ui/button.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace platform::ui {

Button::Button(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  connect(this, &QAbstractButton::clicked, this, [this] { fire(); });
}

void Button::setAttributedTitle(const AttributedString& title) {
  title_ = title;
  setText(title.string());
  updateGeometry();
  update();
}

void Button::setImage(const QPixmap& image) {
  image_ = image;
  update();
}

void Button::performClick() { click(); }

void Button::fire() {
  if (!action_) return;
  // Runs a copy, so the action may call setAction without destroying itself midway.
  auto action = action_;
  action();
}

QSize Button::sizeHint() const {
  if (!image_.isNull()) return image_.deviceIndependentSize().toSize();
  return QSize(int(std::ceil(TextField::textWidth(title_))),
               int(std::ceil(TextField::textHeight(title_, 0, LineBreakMode::kTruncateTail, 1))));
}

void Button::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!image_.isNull()) {
    // The image is fitted whole, enlarged if need be, and centred: 40 x 20 in a 20 x 20 button
    // becomes 20 x 10 at (0, 5).
    const QSizeF size = image_.deviceIndependentSize().scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.drawPixmap(target, image_, QRectF(image_.rect()));
  }
  // The first run's font and colour serve the whole title, so one must exist.
  if (title_.runs.empty()) return;
  // Only the title dims while pressed; the image is already drawn.
  if (isDown()) painter.setOpacity(0.7);
  // Centred on one line, cut with "…" when the button is too narrow.
  const auto& look = title_.runs.front();
  painter.setFont(look.font);
  painter.setPen(look.color);
  const QString shown = QFontMetricsF(look.font).elidedText(title_.string(), Qt::ElideRight, width());
  painter.drawText(QRectF(rect()), int(Qt::AlignCenter), shown);
}

}  // namespace platform::ui
