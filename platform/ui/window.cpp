#include "platform/ui/window.h"

#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"

#include <algorithm>
#include <vector>

namespace platform::ui {
namespace {

std::vector<std::shared_ptr<Window>>& orderedIn() {
  static std::vector<std::shared_ptr<Window>> windows;
  return windows;
}

std::vector<Window*>& alive() {
  static std::vector<Window*> windows;
  return windows;
}

int& activations() {
  static int count = 0;
  return count;
}

}  // namespace

std::shared_ptr<Window> Window::create(unsigned styleMask) { return std::shared_ptr<Window>(new Window(styleMask)); }

Window::Window(unsigned styleMask) : styleMask_(styleMask), widget_(new QWidget) {
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  applyFlags();
  alive().push_back(this);
}

Window::~Window() {
  auto& list = alive();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (content_ && content_->isViewLoaded()) detachFromSuperview(content_->view());
  if (widget_) {
    widget_->hide();
    widget_->deleteLater();
  }
}

void Window::applyFlags() {
  Qt::WindowFlags flags = (styleMask_ & kHUDWindow) ? Qt::Tool : Qt::Window;
  if (!(styleMask_ & kTitled)) flags |= Qt::FramelessWindowHint;
  if (level_ > kNormalLevel) flags |= Qt::WindowStaysOnTopHint;
  const bool shown = widget_->isVisible();
  widget_->setWindowFlags(flags);
  if (shown) widget_->show();
}

void Window::setTitle(const QString& title) { widget_->setWindowTitle(title); }

QString Window::title() const { return widget_->windowTitle(); }

void Window::setLevel(int level) {
  level_ = level;
  applyFlags();
}

void Window::setContentViewController(const std::shared_ptr<ViewController>& controller) {
  if (content_ && content_->isViewLoaded()) detachFromSuperview(content_->view());
  content_ = controller;
  if (!content_) return;
  QWidget* view = content_->view();
  view->setParent(widget_);
  pinToEdges(view, widget_);
  view->show();
}

void Window::setFrame(const QRectF& frame) { widget_->setGeometry(screenRectToQt(frame).toRect()); }

QRectF Window::frame() const { return screenRectFromQt(QRectF(widget_->geometry())); }

void Window::makeKeyAndOrderFront() {
  auto& list = orderedIn();
  if (std::find(list.begin(), list.end(), shared_from_this()) == list.end()) list.push_back(shared_from_this());
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
}

void Window::orderOut() {
  widget_->hide();
  auto& list = orderedIn();
  auto self = shared_from_this();
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

bool Window::isVisible() const { return widget_ && widget_->isVisible(); }

std::shared_ptr<Window> Window::forWidget(const QWidget* widget) {
  for (Window* w : alive()) {
    if (w->widget_ == widget) return w->weak_from_this().lock();
  }
  return nullptr;
}

void activateIgnoringOtherApps(QWidget* keyWindow) {
  ++activations();
  if (!keyWindow) return;
  keyWindow->raise();
  keyWindow->activateWindow();
}

int activationRequestCount() { return activations(); }

}  // namespace platform::ui
