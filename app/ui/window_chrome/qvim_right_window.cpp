#include "app/ui/window_chrome/qvim_right_window.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

#include <QDebug>
#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

// Keeps the bar's title the window's title, also when it is set later.
class QvIMRightWindow::TitleWatcher : public QObject {
 public:
  TitleWatcher(QWidget* window, QvIMRightWindow* owner) : QObject(window), owner_(owner) {
    window->installEventFilter(this);
  }
  void forget() { owner_ = nullptr; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (owner_ && event->type() == QEvent::WindowTitleChange) owner_->layoutTitleBar();
    return false;
  }

 private:
  QvIMRightWindow* owner_;
};

// A grip along an edge (or corner) of the window: the manager draws no frame
// to drag, so the window resizes itself, never below its minimum size.
class QvIMRightWindow::ResizeEdge : public QWidget {
 public:
  // Found by name: without a meta-object a search by class finds every child.
  static constexpr const char* kObjectName = "QvIMRightWindowResizeEdge";

  ResizeEdge(QWidget* window, Qt::Edges edges) : QWidget(window), window_(window), edges_(edges) {
    setObjectName(QString::fromLatin1(kObjectName));
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & Qt::BottomEdge;
    if (horizontal && vertical) {
      setCursor((edges & Qt::LeftEdge) ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor);
    } else {
      setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressAt_ = event->globalPosition().toPoint();
    startGeometry_ = window_->geometry();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressed_) return;
    const QPoint delta = event->globalPosition().toPoint() - pressAt_;
    const QSize least = window_->minimumSize();
    QRect next = startGeometry_;
    if (edges_ & Qt::RightEdge) next.setWidth(std::max(least.width(), startGeometry_.width() + delta.x()));
    if (edges_ & Qt::BottomEdge) next.setHeight(std::max(least.height(), startGeometry_.height() + delta.y()));
    if (edges_ & Qt::LeftEdge) {
      // The right edge stays where it was.
      const int width = std::max(least.width(), startGeometry_.width() - delta.x());
      next.setLeft(startGeometry_.right() + 1 - width);
    }
    window_->setGeometry(next);
  }
  void mouseReleaseEvent(QMouseEvent*) override { pressed_ = false; }

 private:
  QWidget* window_;
  Qt::Edges edges_;
  bool pressed_ = false;
  QPoint pressAt_;
  QRect startGeometry_;
};

namespace qvim_right_window_parts {

// The title bar: dragging it moves the window, as the manager's bar would.
class TitleBar : public QWidget {
 public:
  explicit TitleBar(QWidget* parent) : QWidget(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressAt_ = event->globalPosition().toPoint();
    startAt_ = window()->pos();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (pressed_) window()->move(startAt_ + event->globalPosition().toPoint() - pressAt_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { pressed_ = false; }

 private:
  bool pressed_ = false;
  QPoint pressAt_;
  QPoint startAt_;
};

}  // namespace qvim_right_window_parts

std::shared_ptr<QvIMRightWindow> QvIMRightWindow::create(const QRectF& contentRect, unsigned styleMask) {
  std::shared_ptr<QvIMRightWindow> window(new QvIMRightWindow(styleMask));
  if (!window->window_ || !window->window_->widget()) return nullptr;
  window->createSubview();
  window->window_->setDelegate(window.get());
  if (!contentRect.isEmpty()) window->setFrame(contentRect);
  return window;
}

QvIMRightWindow::QvIMRightWindow(unsigned styleMask) : window_(platform::ui::Window::create(styleMask)) {}

QvIMRightWindow::~QvIMRightWindow() {
  // Held by its own pointer: the window's widget has other watchers, and
  // without a meta-object a search by class would find them too.
  if (titleWatcher_) static_cast<TitleWatcher*>(titleWatcher_.data())->forget();
  if (window_) window_->setDelegate(nullptr);
  // A window left on screen would keep buttons whose owner is gone.
  if (window_ && window_->isVisible()) window_->orderOut();
  qInfo().noquote() << QString::fromUtf8(kReleaseLine);
}

QWidget* QvIMRightWindow::widget() const { return window_ ? window_->widget() : nullptr; }

// The window manager's title bar, with its close, minimise and zoom buttons,
// gives way to a bar of the window's own; the manager then draws nothing
// around the window. (The platform sets the flags again on a level change;
// this window keeps the normal level.)
void QvIMRightWindow::createSubview() {
  QWidget* root = widget();
  root->setWindowFlags(root->windowFlags() | Qt::FramelessWindowHint);

  contentHolder_ = new QWidget(root);
  titleBar_ = new qvim_right_window_parts::TitleBar(root);

  titleBackground_ = new platform::ui::Box(titleBar_);
  titleBackground_->setFillColor(Qt::white);
  platform::ui::pinToEdges(titleBackground_, titleBar_);

  titleField_ = new NSLabel(titleBar_);
  titleField_->setFont(platform::ui::systemFont(kTitleFontSize));
  titleField_->setTextColor(QColor::fromRgbF(0, 0, 0, 0.85));
  titleField_->setTextAlignment(Qt::AlignHCenter);
  // Clicks on the title move the window like the rest of the bar.
  titleField_->setAttribute(Qt::WA_TransparentForMouseEvents);

  closeButton_ = makeBarButton(kCloseImage, kCloseTip, &QvIMRightWindow::clickCloseAction);
  combineButton_ = makeBarButton(kCombineImage, kCombineTip, &QvIMRightWindow::clickSetAction);

  const QPointer<QWidget> bar = titleBar_;
  const QPointer<QWidget> holder = contentHolder_;
  platform::ui::followSuperview(titleBar_, root, [bar, holder, root] {
    bar->setGeometry(0, 0, root->width(), kTitleBarHeight);
    if (holder) holder->setGeometry(0, kTitleBarHeight, root->width(), std::max(0, root->height() - kTitleBarHeight));
  });
  const std::weak_ptr<QvIMRightWindow> weak = weak_from_this();
  platform::ui::followSuperview(titleField_, titleBar_, [weak] {
    if (auto self = weak.lock()) self->layoutTitleBar();
  });
  titleWatcher_ = new TitleWatcher(root, this);

  struct EdgeRow {
    Qt::Edges edges;
    std::function<QRect(const QWidget*)> place;
  };
  // The sides stop short of the corners, so each point has one grip.
  constexpr int corner = 2 * kResizeEdge;
  const EdgeRow edges[] = {
      {Qt::LeftEdge,
       [](const QWidget* w) { return QRect(0, kTitleBarHeight, kResizeEdge, w->height() - kTitleBarHeight - corner); }},
      {Qt::RightEdge,
       [](const QWidget* w) {
         return QRect(w->width() - kResizeEdge, kTitleBarHeight, kResizeEdge, w->height() - kTitleBarHeight - corner);
       }},
      {Qt::BottomEdge,
       [](const QWidget* w) { return QRect(corner, w->height() - kResizeEdge, w->width() - 2 * corner, kResizeEdge); }},
      {Qt::BottomEdge | Qt::LeftEdge, [](const QWidget* w) { return QRect(0, w->height() - corner, corner, corner); }},
      {Qt::BottomEdge | Qt::RightEdge,
       [](const QWidget* w) { return QRect(w->width() - corner, w->height() - corner, corner, corner); }},
  };
  for (const EdgeRow& row : edges) {
    auto* grip = new ResizeEdge(root, row.edges);
    const auto place = row.place;
    platform::ui::followSuperview(grip, root, [grip, root, place] {
      grip->setGeometry(place(root));
    });
    grip->raise();
  }
}

platform::ui::Button* QvIMRightWindow::makeBarButton(const char* image, const char* tip,
                                                     void (QvIMRightWindow::*action)()) {
  auto* button = new platform::ui::Button(titleBar_);
  button->setImage(platform::ui::imageNamed(QString::fromUtf8(image)));
  // A blank icon tells its name only through this.
  button->setProperty(qvim_chrome::kImageNameProperty, QString::fromUtf8(image));
  button->setToolTip(QString::fromUtf8(tip));
  const std::weak_ptr<QvIMRightWindow> weak = weak_from_this();
  button->setAction([weak, action] {
    if (auto self = weak.lock()) ((*self).*action)();
  });
  button->resize(kButtonSize, kButtonSize);
  return button;
}

// Title in the middle of the bar; the buttons at the right end, the close
// button outermost.
void QvIMRightWindow::layoutTitleBar() {
  if (!titleBar_) return;
  const int width = titleBar_->width();
  const int buttonTop = (kTitleBarHeight - kButtonSize) / 2;
  if (closeButton_) closeButton_->move(width - kButtonInset - kButtonSize, buttonTop);
  if (combineButton_) combineButton_->move(width - 2 * (kButtonInset + kButtonSize), buttonTop);
  if (!titleField_) return;
  const QString text = title();
  titleField_->setText(text);
  // Never under the buttons: the text is cut where it would reach them.
  const int room = std::max(0, width - 4 * (kButtonInset + kButtonSize));
  const int natural = int(std::ceil(platform::ui::textWidth(text, titleField_->font())));
  const int shown = std::min(natural, room);
  titleField_->setGeometry((width - shown) / 2, (kTitleBarHeight - kTitleHeight) / 2, shown, kTitleHeight);
}

void QvIMRightWindow::clickCloseAction() {
  orderOut();
  if (closeBlock_) {
    auto block = closeBlock_;
    block();
  }
}

bool QvIMRightWindow::windowShouldClose() {
  clickCloseAction();
  return false;
}

void QvIMRightWindow::clickSetAction() {
  if (combineBlock_) {
    auto block = combineBlock_;
    block();
  }
}

void QvIMRightWindow::setTitle(const QString& title) { window_->setTitle(title); }

QString QvIMRightWindow::title() const { return window_->title(); }

void QvIMRightWindow::setContentViewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
  window_->setContentViewController(controller);
  if (!controller) return;
  // The platform pins the page to the whole window; here it goes under the bar.
  QWidget* page = controller->view();
  platform::ui::detachFromSuperview(page);
  page->setParent(contentHolder_);
  platform::ui::pinToEdges(page, contentHolder_);
  page->show();
  for (QWidget* grip :
       widget()->findChildren<QWidget*>(QString::fromLatin1(ResizeEdge::kObjectName), Qt::FindDirectChildrenOnly))
    grip->raise();
}

std::shared_ptr<platform::ui::ViewController> QvIMRightWindow::contentViewController() const {
  return window_->contentViewController();
}

void QvIMRightWindow::setFrame(const QRectF& frame) { window_->setFrame(frame); }

QRectF QvIMRightWindow::frame() const { return window_->frame(); }

void QvIMRightWindow::setMinSize(const QSizeF& size) { window_->setMinSize(size); }

QSizeF QvIMRightWindow::minSize() const { return window_->minSize(); }

void QvIMRightWindow::makeKeyAndOrderFront() { window_->makeKeyAndOrderFront(); }

void QvIMRightWindow::orderFront() {
  QWidget* shown = widget();
  const bool wasSet = shown->testAttribute(Qt::WA_ShowWithoutActivating);
  shown->setAttribute(Qt::WA_ShowWithoutActivating, true);
  shown->show();
  shown->raise();
  shown->setAttribute(Qt::WA_ShowWithoutActivating, wasSet);
}

void QvIMRightWindow::orderOut() { window_->orderOut(); }

bool QvIMRightWindow::isVisible() const { return window_->isVisible(); }

QWidget* QvIMRightWindow::titleBarView() const { return titleBar_; }

platform::ui::Box* QvIMRightWindow::titleBackgroundView() const { return titleBackground_; }

NSLabel* QvIMRightWindow::titleField() const { return titleField_; }

platform::ui::Button* QvIMRightWindow::closeButton() const { return closeButton_; }

platform::ui::Button* QvIMRightWindow::combineButton() const { return combineButton_; }

QWidget* QvIMRightWindow::contentHolder() const { return contentHolder_; }
