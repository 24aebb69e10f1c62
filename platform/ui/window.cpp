/*
 * Wraps a top-level QWidget in a shared Window and keeps the two in step. Calls from the program
 * change the widget, and the widget's events come back through the event watcher, which turns them
 * into delegate calls. Flags raised around the program's own changes let the event handlers tell
 * these from changes made by the user or the window manager. Full-screen changes run as a
 * transition that ends when the size fits or a timer fires. Timers and queued work hold the window
 * weakly, while a list of strong references keeps ordered-in windows alive.
 */
#include "platform/ui/window.h"

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/geometry.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"

#include <QCloseEvent>
#include <QEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <vector>

namespace platform::ui {
namespace {

// Strong references: orderFront adds a window once, and orderOut and close take it out. Without an
// entry here, a window that nobody else holds would be destroyed while still on screen.
std::vector<std::shared_ptr<Window>>& orderedIn() {
  static std::vector<std::shared_ptr<Window>> windows;
  return windows;
}

// Plain pointers, added by the constructor and erased by the destructor, so forWidget can search
// the windows without prolonging their lives.
std::vector<Window*>& alive() {
  static std::vector<Window*> windows;
  return windows;
}

int& activations() {
  static int count = 0;
  return count;
}

// The timer comes back neither resumed nor given a time; the caller does both. Its handler holds
// the window weakly, so a pending timer does not keep it alive, and the locked pointer keeps the
// window in place while `fire` runs.
std::shared_ptr<dispatch::TimerSource> oneShotOnMain(const std::weak_ptr<Window>& window, void (*fire)(Window&)) {
  auto timer = dispatch::createTimerSource(dispatch::mainQueue());
  timer->setEventHandler([window, fire] {
    if (auto alive = window.lock()) fire(*alive);
  });
  return timer;
}

}  // namespace

// The window's view of its widget: moves, resizes, state changes and close
// requests, whoever caused them (the program, the user, the window manager).
class Window::EventWatcher final : public QObject {
 public:
  // A child of the widget, so it is deleted with it. That happens after the Window is gone, since
  // the destructor uses deleteLater, and forget() stops later events from reaching the dead owner.
  EventWatcher(QWidget* widget, Window* owner) : QObject(widget), owner_(owner) { widget->installEventFilter(this); }
  void forget() { owner_ = nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!owner_ || watched != parent()) return false;
    switch (event->type()) {
      case QEvent::Move:
        owner_->widgetMoved();
        break;
      case QEvent::Resize:
        owner_->widgetResized();
        break;
      case QEvent::WindowStateChange:
        owner_->widgetStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
        break;
      case QEvent::Close:
        if (!owner_->widgetAsksToClose()) {
          // Ignoring the event makes QWidget::close leave the widget open, and returning true
          // keeps the event from the widget's own handler.
          event->ignore();
          return true;
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  Window* owner_;
};

std::shared_ptr<Window> Window::create(unsigned styleMask) { return std::shared_ptr<Window>(new Window(styleMask)); }

// kFullScreen is masked out because it is a state that transitions set and clear, not a style to
// ask for. The flags are applied before the watcher exists, so this first setup reports no events.
Window::Window(unsigned styleMask) : styleMask_(styleMask & ~kFullScreen), widget_(new QWidget) {
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  applyFlags();
  watcher_ = new EventWatcher(widget_, this);
  alive().push_back(this);
}

Window::~Window() {
  if (liveResizeTimer_) liveResizeTimer_->cancel();
  if (fullScreenTimer_) fullScreenTimer_->cancel();
  // Must come before the hide below, which can send events while this object is being torn down.
  if (widget_ && watcher_) watcher_->forget();
  auto& list = alive();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  for (const auto& weak : children_) {
    if (auto child = weak.lock()) child->parent_.reset();
  }
  // Takes the view out of the widget first; as a child it would be deleted together with it,
  // though its controller may live on.
  if (holdsContentView()) detachFromSuperview(content_->view());
  if (widget_) {
    widget_->hide();
    widget_->deleteLater();
  }
}

void Window::applyFlags() {
  Qt::WindowFlags flags = (styleMask_ & kHUDWindow) ? Qt::Tool : Qt::Window;
  if (!(styleMask_ & kTitled)) flags |= Qt::FramelessWindowHint;
  // A title bar without close, miniaturize or resize bits has no buttons.
  if (buttonlessTitleBar()) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (level_ > kNormalLevel) flags |= Qt::WindowStaysOnTopHint;
  // setWindowFlags hides a visible widget, so the visibility is read first and restored
  // afterwards.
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
  // The old view is detached before the new one moves in. A null controller simply leaves the
  // window empty.
  if (holdsContentView()) detachFromSuperview(content_->view());
  content_ = controller;
  if (!content_) return;
  QWidget* view = content_->view();
  view->setParent(widget_);
  pinToEdges(view, widget_);
  view->show();
}

void Window::setFrame(const QRectF& frame) {
  // While this is set, widgetResized does not treat the size change as a live resize; widgetMoved
  // still tells the delegate of the move.
  settingFrame_ = true;
  const QRect rect = screenRectToQt(frame).toRect();
  // Nor a resize handle: the window manager offers resizing for any window
  // whose size may change.
  if (buttonlessTitleBar()) widget_->setFixedSize(rect.size());
  widget_->setGeometry(rect);
  settingFrame_ = false;
}

// A top-level move() places the manager's frame, not the client area; before
// the window is mapped Qt asks the manager to keep that corner where it is.
void Window::setFrameTopLeftPoint(const QPointF& point) {
  settingFrame_ = true;
  // A rect of zero height has its top and bottom at the same y, so the conversion gives the point
  // itself.
  widget_->move(screenRectToQt(QRectF(point, QSizeF(0, 0))).topLeft().toPoint());
  settingFrame_ = false;
}

// A content view another view or window has taken since stays where it is.
bool Window::holdsContentView() const {
  return content_ && content_->isViewLoaded() && widget_ && content_->view()->parentWidget() == widget_;
}

bool Window::buttonlessTitleBar() const {
  return (styleMask_ & kTitled) && !(styleMask_ & (kClosable | kMiniaturizable | kResizable | kHUDWindow));
}

QRectF Window::frame() const {
  // True just while checkOutsideStateChange starts a transition, so the will-enter handler reads
  // the frame from before, not the one that fills the screen.
  if (reportWindowedFrame_) return windowedFrame_;
  return screenRectFromQt(QRectF(widget_->geometry()));
}

void Window::noteWindowedFrame() {
  // Both the state and the size are checked, since they need not change at the same moment; a
  // screen-filling frame must not replace the last windowed one.
  if (reportWindowedFrame_ || (widget_->windowState() & Qt::WindowFullScreen) || coversScreen()) return;
  windowedFrame_ = frame();
}

// Qt's minimum is the content's; the window manager adds its frame around it.
void Window::setMinSize(const QSizeF& size) {
  // A new minimum above the current size resizes the widget at once, and that must not count as a
  // resize by the user.
  settingFrame_ = true;
  widget_->setMinimumSize(size.toSize());
  settingFrame_ = false;
}

QSizeF Window::minSize() const { return QSizeF(widget_->minimumSize()); }

void Window::setMaxSize(const QSizeF& size) {
  settingFrame_ = true;
  widget_->setMaximumSize(size.toSize());
  settingFrame_ = false;
}

QSizeF Window::maxSize() const { return QSizeF(widget_->maximumSize()); }

void Window::setAcceptsMouseMovedEvents(bool accepts) { widget_->setMouseTracking(accepts); }

bool Window::acceptsMouseMovedEvents() const { return widget_->hasMouseTracking(); }

void Window::center() {
  const QScreen* screen = widget_->screen();
  if (!screen) return;
  QRect placed = widget_->geometry();
  placed.moveCenter(screen->availableGeometry().center());
  settingFrame_ = true;
  widget_->setGeometry(placed);
  settingFrame_ = false;
}

void Window::toggleFullScreen() {
  // A second toggle during a running transition is dropped, so each will-event is followed by its
  // own did-event before the next change begins.
  if (!(collectionBehavior_ & kFullScreenPrimary) || fullScreenTransition_ != 0) return;
  const bool entering = !isFullScreen();
  // The delegate's will-handler may set frames of its own; only the window
  // manager's answer after the state change settles the transition.
  togglingFullScreen_ = true;
  beginFullScreenTransition(entering);
  const Qt::WindowStates state = widget_->windowState();
  widget_->setWindowState(entering ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
  togglingFullScreen_ = false;
  // A window that already is where it goes hears of it on the next turn.
  std::weak_ptr<Window> weak = weak_from_this();
  // If the window already has the target size, no resize event may come to settle the transition,
  // so it is tried once from the queue too.
  dispatch::mainQueue()->async([weak] {
    if (auto window = weak.lock()) window->settleFullScreen(false);
  });
}

void Window::beginFullScreenTransition(bool entering) {
  // The style bit changes before the delegate is called, so isFullScreen() already gives the new
  // state inside the will-handler.
  if (entering) styleMask_ |= kFullScreen;
  else styleMask_ &= ~kFullScreen;
  fullScreenTransition_ = entering ? 1 : -1;
  if (!fullScreenTimer_) {
    fullScreenTimer_ = oneShotOnMain(weak_from_this(), [](Window& window) { window.settleFullScreen(true); });
    fullScreenTimer_->resume();
  }
  // The one timer is armed again for each transition. It is the fallback that settles even if the
  // size never fits.
  fullScreenTimer_->setTimer(kFullScreenSettleTimeout, dispatch::kForever, {});
  if (!delegate_) return;
  if (entering) delegate_->windowWillEnterFullScreen();
  else delegate_->windowWillExitFullScreen();
}

// Compares sizes and ignores position: on a 1920 by 1080 screen a window of 1920 by 1080 covers
// it, one of 1920 by 1040 does not.
bool Window::coversScreen() const {
  const QScreen* screen = widget_->screen();
  if (!screen) return false;
  const QSize size = widget_->geometry().size();
  return size.width() >= screen->geometry().width() && size.height() >= screen->geometry().height();
}

void Window::settleFullScreen(bool evenIfNotThere) {
  // Moves, resizes, the queued turn and the timer may all end up here. The first that succeeds
  // ends the transition; the others find 0 and return, so the did-event goes out once.
  if (fullScreenTransition_ == 0 || togglingFullScreen_) return;
  const bool entering = fullScreenTransition_ > 0;
  if (!evenIfNotThere && coversScreen() != entering) return;
  // Cleared before the delegate hears of it, so a did-handler may toggle again without being
  // turned away.
  fullScreenTransition_ = 0;
  fullScreenTimer_->setTimer(dispatch::kForever, dispatch::kForever, {});
  if (!delegate_) return;
  if (entering) delegate_->windowDidEnterFullScreen();
  else delegate_->windowDidExitFullScreen();
}

void Window::miniaturize() {
  if (isMiniaturized()) return;
  detachAllChildren();
  // Recorded before the state changes, so a state check that runs later finds nothing new and does
  // not report this miniaturisation twice.
  reportedMiniaturized_ = true;
  if (delegate_) delegate_->windowWillMiniaturize();
  miniaturizing_ = true;
  widget_->setWindowState(widget_->windowState() | Qt::WindowMinimized);
  miniaturizing_ = false;
}

void Window::deminiaturize() {
  if (!isMiniaturized()) return;
  miniaturizing_ = true;
  widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
  miniaturizing_ = false;
  reportedMiniaturized_ = false;
  if (delegate_) delegate_->windowDidDeminiaturize();
}

bool Window::isMiniaturized() const { return (widget_->windowState() & Qt::WindowMinimized) != 0; }

void Window::performClose() { widget_->close(); }

void Window::close() {
  // Holds the window until the method returns, even if a close handler or the erase below drops
  // the last other reference.
  auto self = shared_from_this();
  closingByProgram_ = true;
  widget_->close();
  closingByProgram_ = false;
  auto& list = orderedIn();
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

void Window::saveFrameUsingName(const std::string& name) {
  const QRectF f = frame();
  // Stored as x, y, width, height; setFrameUsingName reads the four numbers back in that order.
  foundation::UserDefaults::standard().setObject(kFrameKeyPrefix + name,
                                                 nlohmann::json::array({f.x(), f.y(), f.width(), f.height()}));
}

bool Window::setFrameUsingName(const std::string& name) {
  const nlohmann::json saved = foundation::UserDefaults::standard().objectForKey(kFrameKeyPrefix + name);
  // Everything is checked before setFrame runs, so a missing or malformed value, or a width or
  // height of zero or less, leaves the window untouched.
  if (!saved.is_array() || saved.size() != 4) return false;
  for (const auto& value : saved) {
    if (!value.is_number()) return false;
  }
  const QRectF f(saved[0].get<double>(), saved[1].get<double>(), saved[2].get<double>(), saved[3].get<double>());
  if (f.width() <= 0 || f.height() <= 0) return false;
  setFrame(f);
  return true;
}

void Window::widgetMoved() {
  noteWindowedFrame();
  // Children are moved before the delegate is told, so its handler sees them in their new places.
  moveChildrenWithFrame();
  if (fullScreenTransition_ != 0 && !settingFrame_) settleFullScreen(false);
  if (delegate_) delegate_->windowDidMove();
}

void Window::widgetResized() {
  noteWindowedFrame();
  // Sizes set by the program and those of a hidden widget stop here; what remains counts as a live
  // resize or as the answer to a full-screen change.
  if (settingFrame_ || !widget_->isVisible()) return;
  settleFullScreen(false);
  if (delegate_) restartLiveResizeTimer();
}

void Window::restartLiveResizeTimer() {
  if (!liveResizeTimer_) {
    liveResizeTimer_ = oneShotOnMain(weak_from_this(), [](Window& window) {
      if (window.delegate_) window.delegate_->windowDidEndLiveResize();
    });
    liveResizeTimer_->resume();
  }
  // Each resize pushes the end back: with resizes at 0, 100 and 250 ms, the delegate hears at
  // about 550 ms. The handler looks at the delegate again, as it may have been cleared by then.
  liveResizeTimer_->setTimer(kLiveResizeQuietPeriod, dispatch::kForever, {});
}

void Window::widgetStateChanged(Qt::WindowStates) {
  if (miniaturizing_ || togglingFullScreen_) return;
  // A change from outside (the window manager, or the platform echoing an
  // earlier request of ours late) is judged once the events queued with it
  // are through, against what the delegate was told last.
  if (stateCheckPosted_) return;
  stateCheckPosted_ = true;
  std::weak_ptr<Window> weak = weak_from_this();
  dispatch::mainQueue()->async([weak] {
    if (auto window = weak.lock()) window->checkOutsideStateChange();
  });
}

void Window::checkOutsideStateChange() {
  // Cleared first, so a state change caused by the delegate calls below can post a check of its
  // own.
  stateCheckPosted_ = false;
  if (isMiniaturized() != reportedMiniaturized_) {
    reportedMiniaturized_ = isMiniaturized();
    // A miniaturisation the window manager made is only seen once it happened.
    if (delegate_) {
      if (reportedMiniaturized_) delegate_->windowWillMiniaturize();
      else delegate_->windowDidDeminiaturize();
    }
  }
  if (fullScreenTransition_ != 0 || !(collectionBehavior_ & kFullScreenPrimary)) return;
  const bool full = (widget_->windowState() & Qt::WindowFullScreen) != 0;
  if (full == isFullScreen()) return;
  // The will-event comes late, the did-event as for the program's own toggle.
  reportWindowedFrame_ = full && !windowedFrame_.isEmpty();
  beginFullScreenTransition(full);
  reportWindowedFrame_ = false;
  settleFullScreen(false);
}

bool Window::widgetAsksToClose() {
  if (closingByProgram_) {
    if (delegate_) delegate_->windowWillClose();
    return true;
  }
  if (delegate_ && !delegate_->windowShouldClose()) return false;
  // Tested again because the delegate may have cleared itself inside windowShouldClose.
  if (delegate_) delegate_->windowWillClose();
  return true;
}

void Window::makeKeyAndOrderFront() {
  orderFront();
  widget_->activateWindow();
}

void Window::orderFront() {
  auto& list = orderedIn();
  if (std::find(list.begin(), list.end(), shared_from_this()) == list.end()) list.push_back(shared_from_this());
  widget_->show();
  widget_->raise();
  // Raising this window puts it above its children, so the visible ones are raised again after it.
  for (const auto& child : childWindows()) {
    if (child->isVisible()) child->widget_->raise();
  }
}

void Window::orderOut() {
  detachAllChildren();
  widget_->hide();
  auto& list = orderedIn();
  // Keeps the window alive past the erase, which may drop the last other reference.
  auto self = shared_from_this();
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

bool Window::isVisible() const { return widget_ && widget_->isVisible(); }

void Window::addChildWindow(const std::shared_ptr<Window>& child) {
  if (!child || child.get() == this) return;
  const std::shared_ptr<Window> old = child->parentWindow();
  // Adding a child twice changes nothing. A child of another window is first removed there, which
  // keeps it to one parent.
  if (old.get() == this) return;
  if (old) old->removeChildWindow(child);
  child->parent_ = weak_from_this();
  children_.push_back(child);
  // The next move is measured from here; with an outdated anchor the new child would jump by the
  // distance moved before it was attached.
  childAnchor_ = QPointF(widget_->geometry().topLeft());
  if (isVisible()) child->orderFront();
}

void Window::removeChildWindow(const std::shared_ptr<Window>& child) {
  if (!child) return;
  const auto before = children_.size();
  children_.erase(std::remove_if(children_.begin(), children_.end(),
                                 [&child](const std::weak_ptr<Window>& weak) {
                                   const auto live = weak.lock();
                                   return !live || live == child;
                                 }),
                  children_.end());
  // Expired entries are swept out too and also change the size, so the child's parent is compared
  // before it is cleared.
  if (children_.size() != before && child->parent_.lock().get() == this) child->parent_.reset();
}

std::vector<std::shared_ptr<Window>> Window::childWindows() const {
  // The result is a separate list of strong pointers, so a caller may change children_ while
  // looping over it, as detachAllChildren does.
  std::vector<std::shared_ptr<Window>> live;
  for (const auto& weak : children_) {
    if (auto child = weak.lock()) live.push_back(std::move(child));
  }
  return live;
}

// Children keep their offset: each follows by the distance this window moved.
void Window::moveChildrenWithFrame() {
  const QPointF anchor(widget_->geometry().topLeft());
  // Moving from (100, 100) to (130, 90) gives (30, -10), so a child at (150, 200) goes to (180,
  // 190).
  const QPointF delta = anchor - childAnchor_;
  childAnchor_ = anchor;
  if (delta.isNull()) return;
  for (const auto& child : childWindows()) {
    if (!child->widget_) continue;
    // Marks the move as the program's own for the child, so it cannot settle a full-screen
    // transition the child is in.
    child->settingFrame_ = true;
    child->widget_->move(child->widget_->pos() + delta.toPoint());
    child->settingFrame_ = false;
  }
}

void Window::detachAllChildren() {
  for (const auto& child : childWindows()) removeChildWindow(child);
}

std::shared_ptr<Window> Window::forWidget(const QWidget* widget) {
  for (Window* w : alive()) {
    // The lock yields null for a window whose last strong reference has gone, so the caller never
    // gets one that is being destroyed.
    if (w->widget_ == widget) return w->weak_from_this().lock();
  }
  return nullptr;
}

void activateIgnoringOtherApps(QWidget* keyWindow) {
  // Counted before the null check, so a request without a key window counts as well.
  ++activations();
  if (!keyWindow) return;
  keyWindow->raise();
  keyWindow->activateWindow();
}

int activationRequestCount() { return activations(); }

}  // namespace platform::ui
