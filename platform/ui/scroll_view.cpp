#include "platform/ui/scroll_view.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

#include "platform/ui/table_view.h"

namespace platform::ui {

ScrollView::ScrollView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void ScrollView::setDocumentView(QWidget* view) {
  if (document_) document_->removeEventFilter(this);
  document_ = view;
  offset_ = QPointF();
  if (view) {
    view->setParent(this);
    view->installEventFilter(this);
    view->show();
  }
  placeDocument();
}

void ScrollView::scrollToPoint(const QPointF& point) {
  const double docHeight = document_ ? document_->height() : 0;
  const double maxY = std::max(0.0, docHeight - height());
  QPointF clamped(0, std::clamp(point.y(), 0.0, maxY));
  if (clamped == offset_) return;
  offset_ = clamped;
  placeDocument();
}

QRectF ScrollView::documentVisibleRect() const {
  if (!document_) return {};
  const QRectF doc(QPointF(), QSizeF(document_->size()));
  return doc.intersected(QRectF(offset_, QSizeF(size())));
}

void ScrollView::scrollRectToVisible(const QRectF& rect) {
  QPointF target = offset_;
  if (rect.top() < offset_.y() || rect.height() > height()) {
    target.setY(rect.top());
  } else if (rect.bottom() > offset_.y() + height()) {
    target.setY(rect.bottom() - height());
  }
  scrollToPoint(target);
}

void ScrollView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeDocument();
}

void ScrollView::wheelEvent(QWheelEvent* event) {
  if (!wheelEnabled_) {
    event->accept();
    return;
  }
  // A wheel notch moves one tenth of a page or 40 points.
  const double step = verticalPageScroll_ > 0 ? verticalPageScroll_ / 10 : 40;
  scrollToPoint(offset_ - QPointF(0, event->angleDelta().y() / 120.0 * step));
  event->accept();
}

bool ScrollView::eventFilter(QObject* watched, QEvent* event) {
  // The document's own height changed: keep the offset inside it.
  if (watched == document_ && event->type() == QEvent::Resize && !placing_) placeDocument();
  return QWidget::eventFilter(watched, event);
}

void ScrollView::placeDocument() {
  if (placing_) return;
  placing_ = true;
  if (document_) {
    const double maxY = std::max(0.0, static_cast<double>(document_->height()) - height());
    offset_.setY(std::clamp(offset_.y(), 0.0, maxY));
    document_->setGeometry(0, -qRound(offset_.y()), width(), document_->height());
  }
  placing_ = false;
  if (auto* table = dynamic_cast<TableView*>(document_.data())) table->tileRows();
  if (onVisibleRectChange_) onVisibleRectChange_();
}

QRectF visibleRectOf(const QWidget* view) {
  if (!view || view->isHidden()) return {};
  QRectF visible(QPointF(), QSizeF(view->size()));
  QPoint origin;  // the view's origin in the ancestor being looked at
  const QWidget* child = view;
  for (const QWidget* parent = view->parentWidget(); parent; parent = parent->parentWidget()) {
    if (parent->isHidden()) return {};
    origin += child->pos();
    visible = visible.intersected(QRectF(QPointF(-origin), QSizeF(parent->size())));
    if (visible.isEmpty()) return {};
    if (parent->isWindow()) break;
    child = parent;
  }
  return visible;
}

}  // namespace platform::ui
