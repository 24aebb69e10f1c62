/*
 * Shows a content view in a frameless window placed against an anchor rect, and reports when that
 * window closes. Showing creates the window on first use, moves the content into it and calls
 * place, which picks the side, position, arrow and mask; resizing while shown runs place again.
 * Closing can start here or in Qt, and both paths meet in windowClosed, where the shown flag lets
 * just one report through. While shown, the popover holds a shared pointer to itself, released
 * through the event queue after the close.
 */
#include "platform/ui/popover.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPainterPath>
#include <QPalette>
#include <QPolygon>
#include <QRegion>
#include <QWindow>
#include <QScreen>

#include <algorithm>

#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"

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
  // Reached only for a value outside the enumerators.
  return ScreenSide::kBelow;
}

// The top-level window and the popover's frame view; tells its popover when
// it goes away, whether by the popover's close or by Qt closing a popup on a
// click outside it. With an arrow, only the body and the arrow are its shape.
class Popover::Window : public Box {
 public:
  Window(Popover* owner, Qt::WindowFlags flags) : owner_(owner) { setWindowFlags(flags); }
  // Called before the owner is destroyed, so a later hide event does not reach a dead popover.
  void forgetOwner() { owner_ = nullptr; }
  void setShape(const QRegion& shape) {
    shape_ = shape;
    applyShape();
  }

 protected:
  void hideEvent(QHideEvent* event) override {
    Box::hideEvent(event);
    // Spontaneous hides come from the window system, such as a minimise, and do not count as a
    // close.
    if (owner_ && !event->spontaneous()) owner_->windowClosed();
  }
  void resizeEvent(QResizeEvent* event) override {
    Box::resizeEvent(event);
    applyShape();
  }

 private:
  void applyShape() {
    // An empty shape leaves the current mask alone; place clears the mask itself in that case.
    if (shape_.isEmpty()) return;
    setMask(shape_);
  }

  Popover* owner_;
  QRegion shape_;
};

Popover::Popover() = default;

Popover::~Popover() {
  // A controller's view stays the controller's.
  if (controller_ && content_ && window_ && content_->parentWidget() == window_) {
    // Deleting a QWidget deletes its children, so the view has to leave the window before the
    // window goes.
    content_->hide();
    content_->setParent(nullptr);
  }
  // Content set without a controller stays a child of the window and is deleted along with it.
  if (auto* window = static_cast<Window*>(window_.data())) {
    window->forgetOwner();
    window->hide();
    // Possibly inside one of its own handlers.
    window->deleteLater();
  } else if (content_ && !content_->parent() && !controller_) {
    // No window was ever made to own this view, so the popover disposes of it directly.
    content_->deleteLater();
  }
}

Box* Popover::frameView() const { return static_cast<Window*>(window_.data()); }

void Popover::setContentView(QWidget* view) {
  content_ = view;
  if (window_ && view) {
    view->setParent(window_);
    view->move(0, 0);
  }
  // The view's own size counts only while no content size is set; a size given earlier stands.
  if (view && contentSize_.isEmpty()) contentSize_ = view->size();
}

void Popover::setContentViewController(const std::shared_ptr<ViewController>& controller) {
  controller_ = controller;
  // Loaded when shown, unless already.
  if (controller && controller->isViewLoaded()) setContentView(controller->view());
}

// Before a controller's view is loaded, the size is just stored, and place applies it on showing.
void Popover::setContentSize(const QSizeF& size) {
  contentSize_ = size;
  if (content_) content_->resize(size.toSize());
  if (shown_) {
    place();
  } else if (window_) {
    window_->resize(size.toSize());
  }
}

void Popover::setLightAppearance(bool light) { appearance_ = light ? Appearance::kVibrantLight : Appearance::kSystem; }

void Popover::showRelativeToRect(const QRectF& rect, QWidget* view, RectEdge preferredEdge) {
  if (shown_ || !view) return;
  // The controller's view is loaded here at the latest, which is why contentView is null before
  // the first show unless the view was already loaded.
  if (controller_ && !content_) setContentView(controller_->view());
  if (!content_) return;
  if (!window_) {
    // The behaviour is read only when the window is created, so it has to be set before the first
    // show.
    const Qt::WindowFlags flags =
        behavior_ == Behavior::kTransient ? Qt::Popup | Qt::FramelessWindowHint
                                          : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    window_ = new Window(this, flags);
    if (behavior_ == Behavior::kApplicationDefined) window_->setAttribute(Qt::WA_ShowWithoutActivating);
  }
  auto* frame = static_cast<Window*>(window_.data());
  if (appearance_ != Appearance::kSystem) {
    // Only kDark and kVibrantLight get here; the light look is white with black text.
    const bool dark = appearance_ == Appearance::kDark;
    const QColor back = dark ? QColor(0x28, 0x29, 0x2a) : QColor(Qt::white);
    const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, back);
    palette.setColor(QPalette::Text, text);
    window_->setPalette(palette);
    frame->setFillColor(back);
  } else {
    frame->setFillColor(window_->palette().color(QPalette::Window));
  }
  // setParent leaves a widget hidden, hence the explicit show after placing.
  content_->setParent(window_);
  anchorView_ = view;
  anchorRect_ = rect;
  preferredEdge_ = preferredEdge;
  place();
  content_->show();
  shown_ = true;
  // Needs a popover owned by a std::shared_ptr; shared_from_this throws std::bad_weak_ptr
  // otherwise.
  self_ = shared_from_this();
  // Above the anchor's window, which an application-defined popover outlives
  // any click on.
  window_->winId();
  // winId above forces the native window into being, so windowHandle is not null when the
  // transient parent is set.
  if (QWidget* anchorWindow = view->window(); anchorWindow && anchorWindow->windowHandle()) {
    window_->windowHandle()->setTransientParent(anchorWindow->windowHandle());
  }
  window_->show();
  if (controller_) controller_->viewDidAppear();
}

void Popover::place() {
  QWidget* view = anchorView_;
  if (!window_ || !content_) return;
  if (!view) {
    // The anchor went: only the size follows.
    content_->resize(contentSize_.toSize());
    window_->resize(content_->size());
    return;
  }
  const QSize size = contentSize_.isEmpty() ? content_->size() : contentSize_.toSize();
  content_->resize(size);
  const bool arrow = showsAnchorArrow();
  const int arrowHeight = arrow ? int(kAnchorArrowHeight) : 0;

  // An empty anchor rect stands for the whole view; any other is flipped from bottom-left
  // coordinates first.
  const QRectF local = anchorRect_.isEmpty() ? QRectF(view->rect()) : fromAppKitRect(anchorRect_, view->height());
  const QRectF anchor(QPointF(view->mapToGlobal(local.topLeft().toPoint())), local.size());
  const QRect screen = view->screen() ? view->screen()->availableGeometry() : QRect();
  ScreenSide side = screenSideForEdge(preferredEdge_);
  const bool vertical = side == ScreenSide::kAbove || side == ScreenSide::kBelow;
  // The arrow adds to the frame along the axis towards the anchor: 100 x 50 content with a
  // 13-pixel arrow gives 100 x 63 above or below, and 113 x 50 at the sides.
  const QSize frame = vertical ? QSize(size.width(), size.height() + arrowHeight)
                               : QSize(size.width() + arrowHeight, size.height());
  // The preferred side, unless it has no room and the other one has.
  if (!screen.isEmpty()) {
    // QRect::bottom is top + height - 1, so bottom + 1 is the true edge. With the screen's top at
    // 0, an anchor top at 50 and a frame 63 high, 50 - 63 = -13 does not fit above, and the
    // popover goes below if there is room.
    if (side == ScreenSide::kAbove && anchor.top() - frame.height() < screen.top() &&
        anchor.bottom() + frame.height() <= screen.bottom() + 1) {
      side = ScreenSide::kBelow;
    } else if (side == ScreenSide::kBelow && anchor.bottom() + frame.height() > screen.bottom() + 1 &&
               anchor.top() - frame.height() >= screen.top()) {
      side = ScreenSide::kAbove;
    } else if (side == ScreenSide::kLeft && anchor.left() - frame.width() < screen.left()) {
      side = ScreenSide::kRight;
    } else if (side == ScreenSide::kRight && anchor.right() + frame.width() > screen.right() + 1) {
      side = ScreenSide::kLeft;
    }
  }
  side_ = side;
  QPointF origin;
  switch (side) {
    case ScreenSide::kAbove:
      origin = QPointF(anchor.center().x() - frame.width() / 2.0, anchor.top() - frame.height());
      break;
    case ScreenSide::kBelow:
      origin = QPointF(anchor.center().x() - frame.width() / 2.0, anchor.bottom());
      break;
    case ScreenSide::kLeft:
      origin = QPointF(anchor.left() - frame.width(), anchor.center().y() - frame.height() / 2.0);
      break;
    case ScreenSide::kRight:
      origin = QPointF(anchor.right(), anchor.center().y() - frame.height() / 2.0);
      break;
  }
  if (!screen.isEmpty()) {
    // The inner max keeps the upper bound from falling under the lower one, which std::clamp
    // requires. A frame wider than the screen therefore starts at the screen's left edge.
    origin.setX(std::clamp(origin.x(), double(screen.left()), std::max(double(screen.left()),
                                                                      double(screen.right() + 1 - frame.width()))));
  }
  const QPoint at = origin.toPoint();
  window_->setGeometry(QRect(at, frame));
  // The content beside the arrow, the arrow pointing at the anchor's middle.
  QPoint contentAt(0, 0);
  QRegion shape;
  if (arrow) {
    const int half = int(kAnchorArrowWidth / 2);
    QPolygon tip;
    if (vertical) {
      // The tip follows the anchor's middle even when the frame was pushed sideways, but stays
      // half an arrow from either end. In a 100-wide frame at x 0 with the anchor's middle at 5,
      // the tip sits at 15.
      const int x = std::clamp(int(anchor.center().x()) - at.x(), half, std::max(half, frame.width() - half));
      if (side == ScreenSide::kBelow) {
        contentAt = QPoint(0, arrowHeight);
        tip << QPoint(x - half, arrowHeight) << QPoint(x, 0) << QPoint(x + half, arrowHeight);
      } else {
        tip << QPoint(x - half, size.height()) << QPoint(x, frame.height()) << QPoint(x + half, size.height());
      }
    } else {
      const int y = std::clamp(int(anchor.center().y()) - at.y(), half, std::max(half, frame.height() - half));
      if (side == ScreenSide::kRight) {
        contentAt = QPoint(arrowHeight, 0);
        tip << QPoint(arrowHeight, y - half) << QPoint(0, y) << QPoint(arrowHeight, y + half);
      } else {
        tip << QPoint(size.width(), y - half) << QPoint(frame.width(), y) << QPoint(size.width(), y + half);
      }
    }
    shape = QRegion(QRect(contentAt, size)) + QRegion(tip);
  } else if (auto* box = dynamic_cast<Box*>(content_.data());
             box && box->clipsToBounds() && box->cornerRadius() > 0 && !size.isEmpty()) {
    // The frame takes the rounded shape its content clips to, so no frame
    // colour shows in the content's corners.
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), box->cornerRadius(), box->cornerRadius());
    // The region is built from whole-pixel polygon points, so the rounded edge is not antialiased.
    shape = QRegion(path.toFillPolygon().toPolygon());
  }
  // The setGeometry call above can reapply the previous shape through resizeEvent, so the new
  // shape is set after it.
  static_cast<Window*>(window_.data())->setShape(shape);
  if (shape.isEmpty()) window_->clearMask();
  content_->move(contentAt);
}

bool Popover::isShown() const { return shown_; }
void Popover::close() {
  if (!shown_) return;
  // Hiding normally reaches windowClosed through hideEvent; the direct call after it then finds
  // shown_ already false and returns.
  if (window_) window_->hide();
  windowClosed();
}

void Popover::windowClosed() {
  if (!shown_) return;
  // Cleared before the handler runs, so a handler that calls close again does not cause a second
  // report.
  shown_ = false;
  if (onDidClose_) {
    // A copy is run, so the handler may replace onDidClose_ without destroying the function being
    // executed.
    auto handler = onDidClose_;
    handler();
  }
  // Let go of ourselves only once the event that closed us is done.
  if (self_) {
    // The queued call carries the popover's reference to itself; when it is destroyed after
    // delivery, the popover goes too unless someone else holds it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [keep = std::move(self_)]() {}, Qt::QueuedConnection);
  }
}

}  // namespace platform::ui
