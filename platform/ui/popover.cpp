#include "platform/ui/popover.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPalette>
#include <QScreen>

#include <algorithm>

#include "platform/ui/geometry.h"

namespace platform::ui {

ScreenSide screenSideForEdge(RectEdge edge) {
  switch (edge) {
    case RectEdge::kMaxY:
      return ScreenSide::kAbove;
    case RectEdge::kMinY:
      return ScreenSide::kBelow;
    case RectEdge::kMinX:
      return ScreenSide::kLeft;
    case RectEdge::kMaxX:
      return ScreenSide::kRight;
  }
  return ScreenSide::kBelow;
}

// The top-level window; tells its popover when it goes away, whether by the
// popover's close or by Qt closing a popup on a click outside it.
class Popover::Window : public QWidget {
 public:
  Window(Popover* owner, Qt::WindowFlags flags) : QWidget(nullptr, flags), owner_(owner) {}
  void forgetOwner() { owner_ = nullptr; }

 protected:
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (owner_ && !event->spontaneous()) owner_->windowClosed();
  }

 private:
  Popover* owner_;
};

Popover::Popover() = default;

Popover::~Popover() {
  if (auto* window = static_cast<Window*>(window_.data())) {
    window->forgetOwner();
    window->hide();
    // Possibly inside one of its own handlers.
    window->deleteLater();
  } else if (content_ && !content_->parent()) {
    content_->deleteLater();
  }
}

void Popover::setContentView(QWidget* view) {
  content_ = view;
  if (window_ && view) {
    view->setParent(window_);
    view->move(0, 0);
  }
  if (view && contentSize_.isEmpty()) contentSize_ = view->size();
}

void Popover::setContentSize(const QSizeF& size) {
  contentSize_ = size;
  if (content_) content_->resize(size.toSize());
  if (window_) window_->resize(size.toSize());
}

void Popover::setLightAppearance(bool light) { light_ = light; }

void Popover::showRelativeToRect(const QRectF& rect, QWidget* view, RectEdge preferredEdge) {
  if (shown_ || !content_ || !view) return;
  if (!window_) {
    const Qt::WindowFlags flags =
        behavior_ == Behavior::kTransient ? Qt::Popup | Qt::FramelessWindowHint : Qt::Tool | Qt::FramelessWindowHint;
    window_ = new Window(this, flags);
  }
  if (light_) {
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    window_->setPalette(palette);
  }
  content_->setParent(window_);
  content_->move(0, 0);
  const QSize size = contentSize_.isEmpty() ? content_->size() : contentSize_.toSize();
  content_->resize(size);
  content_->show();
  window_->resize(size);

  const QRectF local = rect.isEmpty() ? QRectF(view->rect()) : fromAppKitRect(rect, view->height());
  const QRectF anchor(QPointF(view->mapToGlobal(local.topLeft().toPoint())), local.size());
  const QRect screen = view->screen() ? view->screen()->availableGeometry() : QRect();
  ScreenSide side = screenSideForEdge(preferredEdge);
  // The preferred side, unless it has no room and the other one has.
  if (!screen.isEmpty()) {
    if (side == ScreenSide::kAbove && anchor.top() - size.height() < screen.top() &&
        anchor.bottom() + size.height() <= screen.bottom() + 1) {
      side = ScreenSide::kBelow;
    } else if (side == ScreenSide::kBelow && anchor.bottom() + size.height() > screen.bottom() + 1 &&
               anchor.top() - size.height() >= screen.top()) {
      side = ScreenSide::kAbove;
    } else if (side == ScreenSide::kLeft && anchor.left() - size.width() < screen.left()) {
      side = ScreenSide::kRight;
    } else if (side == ScreenSide::kRight && anchor.right() + size.width() > screen.right() + 1) {
      side = ScreenSide::kLeft;
    }
  }
  QPointF origin;
  switch (side) {
    case ScreenSide::kAbove:
      origin = QPointF(anchor.center().x() - size.width() / 2.0, anchor.top() - size.height());
      break;
    case ScreenSide::kBelow:
      origin = QPointF(anchor.center().x() - size.width() / 2.0, anchor.bottom());
      break;
    case ScreenSide::kLeft:
      origin = QPointF(anchor.left() - size.width(), anchor.center().y() - size.height() / 2.0);
      break;
    case ScreenSide::kRight:
      origin = QPointF(anchor.right(), anchor.center().y() - size.height() / 2.0);
      break;
  }
  if (!screen.isEmpty()) {
    origin.setX(std::clamp(origin.x(), double(screen.left()), std::max(double(screen.left()),
                                                                      double(screen.right() + 1 - size.width()))));
  }
  window_->move(origin.toPoint());
  shown_ = true;
  self_ = shared_from_this();
  window_->show();
}

bool Popover::isShown() const { return shown_; }

void Popover::close() {
  if (!shown_) return;
  if (window_) window_->hide();
  windowClosed();
}

void Popover::windowClosed() {
  if (!shown_) return;
  shown_ = false;
  if (onDidClose_) {
    auto handler = onDidClose_;
    handler();
  }
  // Let go of ourselves only once the event that closed us is done.
  if (self_) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [keep = std::move(self_)]() {}, Qt::QueuedConnection);
  }
}

}  // namespace platform::ui
