/*
 * Flips rects between bottom-left and top-left origins and ties a view's layout to its superview's
 * size. Both rect conversions use one formula, and the frame and screen functions differ only in
 * the container height they feed it. A follower object, created as a child of the view, listens
 * for the superview's resizes and reruns a layout callback. Detaching finds those followers by
 * their shared object name and deletes them before unparenting the view.
 */
#include "platform/ui/geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace platform::ui {
namespace {

constexpr const char* kFollowerName = "platform_ui_follower";

// Calls its handler on every resize of the watched superview.
class ResizeFollower final : public QObject {
 public:
  // As a child of the view, the follower is deleted with it, which also ends the callbacks.
  ResizeFollower(QWidget* view, QWidget* superview, std::function<void()> relayout)
      : QObject(view), superview_(superview), relayout_(std::move(relayout)) {
    setObjectName(QString::fromLatin1(kFollowerName));
    superview->installEventFilter(this);
  }
  ~ResizeFollower() override {
    // The superview may be destroyed first; the QPointer is then null and there is no filter left
    // to remove.
    if (superview_) superview_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == superview_ && event->type() == QEvent::Resize && relayout_) relayout_();
    // Returning false passes the event on, so the superview still handles its own resize.
    return false;
  }

 private:
  QPointer<QWidget> superview_;
  std::function<void()> relayout_;
};

double containerHeightOf(const QWidget* view) {
  const QWidget* parent = view->parentWidget();
  return parent && !view->isWindow() ? parent->height() : view->height();
}

}  // namespace

// With a container 200 high, a rect at y 10 and 30 high lands at 200 - 10 - 30 = 160; feeding 160
// back in gives 10 again.
QRectF fromAppKitRect(const QRectF& rect, double containerHeight) {
  return QRectF(rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

QRectF toAppKitRect(const QRectF& rect, double containerHeight) {
  // The flip is its own inverse.
  return fromAppKitRect(rect, containerHeight);
}

QRectF appKitFrame(const QWidget* view) {
  return toAppKitRect(QRectF(view->geometry()), containerHeightOf(view));
}

void setAppKitFrame(QWidget* view, const QRectF& frame) {
  // toRect rounds to whole pixels, so a fractional frame does not read back exactly.
  view->setGeometry(fromAppKitRect(frame, containerHeightOf(view)).toRect());
}

QRectF mainScreenFrame() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return QRectF(0, 0, screen->geometry().width(), screen->geometry().height());
}

QRectF screenRectToQt(const QRectF& rect) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return fromAppKitRect(rect, 0);
  const QRect main = screen->geometry();
  // The flip is relative to the main screen's height; the shift then adds that screen's position
  // in Qt's desktop. screenRectFromQt undoes the two in reverse order.
  const QRectF flipped = fromAppKitRect(rect, main.height());
  return flipped.translated(main.topLeft());
}

QRectF screenRectFromQt(const QRectF& rect) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return toAppKitRect(rect, 0);
  const QRect main = screen->geometry();
  return toAppKitRect(rect.translated(-main.topLeft()), main.height());
}

QRectF centredOnMainScreen(const QSizeF& size) {
  const QRectF screen = mainScreenFrame();
  return QRectF(screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2,
                size.width(), size.height());
}

QWidget* contentView(QWidget* window) {
  if (!window) return nullptr;
  if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget()) return main->centralWidget();
  return window;
}

void followSuperview(QWidget* view, QWidget* superview, std::function<void()> relayout) {
  if (!view || !superview) return;
  // Runs before the std::move below, which would leave this callback without a usable target.
  relayout();
  new ResizeFollower(view, superview, std::move(relayout));
}

void pinToEdges(QWidget* view, QWidget* superview) {
  QPointer<QWidget> v(view);
  QPointer<QWidget> s(superview);
  followSuperview(view, superview, [v, s] {
    if (v && s) v->setGeometry(s->rect());
  });
}

void detachFromSuperview(QWidget* view) {
  if (!view) return;
  // Only direct children are searched, so followers belonging to views nested inside this one stay
  // in place.
  const auto followers = view->findChildren<QObject*>(QString::fromLatin1(kFollowerName), Qt::FindDirectChildrenOnly);
  for (QObject* follower : followers) delete follower;
  if (!view->parentWidget()) return;
  view->hide();
  view->setParent(nullptr);
}

void removeFromSuperview(QWidget* view) {
  if (!view || !view->parentWidget()) return;
  view->hide();
  view->setParent(nullptr);
  view->deleteLater();
}

}  // namespace platform::ui
