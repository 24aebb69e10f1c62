/*
 * Paints a rounded, optionally bordered rectangle and turns mouse events into handler calls. The
 * setters store state, and those that change the look ask for a repaint. The corner radius, the
 * clip flag and the widget's size together decide a region mask, which updateClip rebuilds when
 * one of them changes. A press is accepted so that the matching release comes back to the box, and
 * the release decides whether it was a click.
 */
#include "platform/ui/box.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace platform::ui {

Box::Box(QWidget* parent) : QWidget(parent) {}

void Box::setFillColor(const QColor& color) {
  fill_ = color;
  update();
}

void Box::setBorder(double width, const QColor& color) {
  borderWidth_ = width;
  borderColor_ = color;
  update();
}

void Box::setCornerRadius(double radius) {
  radius_ = radius;
  updateClip();
  update();
}

void Box::setClipsToBounds(bool clips) {
  clips_ = clips;
  updateClip();
}

void Box::setShadow(const QColor& color, const QPointF& offset, double blurRadius) {
  // setGraphicsEffect deletes the effect installed before, so repeated calls do not pile up.
  auto* effect = new QGraphicsDropShadowEffect(this);
  effect->setColor(color);
  effect->setOffset(offset);
  effect->setBlurRadius(blurRadius);
  setGraphicsEffect(effect);
}

void Box::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so the shape shrinks by half the border: a width of 2 insets it
  // by 1 and the stroke ends at the widget's edge.
  const double inset = borderWidth_ / 2;
  const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QPainterPath path;
  path.addRoundedRect(shape, radius_, radius_);
  if (fill_.isValid()) painter.fillPath(path, fill_);
  if (borderWidth_ > 0) {
    painter.setPen(QPen(borderColor_, borderWidth_));
    painter.drawPath(path);
  }
}

void Box::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateClip();
}

void Box::mousePressEvent(QMouseEvent* event) {
  if (onClick_ || onDoubleClick_) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void Box::mouseReleaseEvent(QMouseEvent* event) {
  if (onClick_) {
    event->accept();
    // A click is the primary button's, released inside the box.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      // Runs a copy, because the handler may replace onClick_ or delete the box while it is
      // running.
      auto handler = onClick_;
      handler();
    }
    return;
  }
  if (onDoubleClick_) {
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void Box::mouseDoubleClickEvent(QMouseEvent* event) {
  if (onDoubleClick_ && event->button() == Qt::LeftButton) {
    event->accept();
    auto handler = onDoubleClick_;
    handler();
    return;
  }
  // Without a double-click handler the second press is an ordinary one.
  mousePressEvent(event);
}

void Box::updateClip() {
  // A region mask cuts children (and the box itself) to the rounded shape;
  // the box's own edge is painted antialiased inside it.
  if (!clips_ || radius_ <= 0 || width() <= 0 || height() <= 0) {
    clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius_, radius_);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace platform::ui
