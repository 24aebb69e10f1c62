#pragma once

#include "platform/dispatch/clock.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform::dispatch {
class TimerSource;
}

namespace platform::ui {

class ViewController;

// What a window tells its delegate. Every method is optional; all run on the
// main thread.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual void windowDidMove() {}
  // The user (or the window manager) stopped resizing the window: no further
  // size change came for the quiet period. Sizes set by setFrame do not count.
  virtual void windowDidEndLiveResize() {}
  virtual void windowWillMiniaturize() {}
  virtual void windowDidDeminiaturize() {}
  virtual void windowWillEnterFullScreen() {}
  virtual void windowDidEnterFullScreen() {}
  virtual void windowWillExitFullScreen() {}
  virtual void windowDidExitFullScreen() {}
  // The close button or the window manager's close request; false keeps the
  // window open.
  virtual bool windowShouldClose() { return true; }
  virtual void windowWillClose() {}
};

// The platform's window, over a top-level QWidget. A window that is ordered
// in keeps itself alive (as the window list of the application does); once
// ordered out it lives as long as someone holds it. It holds its content
// controller. Frames are global bottom-left screen rects.
class Window : public std::enable_shared_from_this<Window> {
 public:
  // Style mask bits of the platform.
  static constexpr unsigned kBorderless = 0;
  static constexpr unsigned kTitled = 1u << 0;
  static constexpr unsigned kClosable = 1u << 1;
  static constexpr unsigned kMiniaturizable = 1u << 2;
  static constexpr unsigned kResizable = 1u << 3;
  static constexpr unsigned kUnifiedTitleAndToolbar = 1u << 12;
  static constexpr unsigned kHUDWindow = 1u << 13;
  static constexpr unsigned kFullScreen = 1u << 14;
  static constexpr int kNormalLevel = 0;
  static constexpr int kFloatingLevel = 3;
  // Collection behaviour: the window the full-screen mode applies to.
  static constexpr unsigned kFullScreenPrimary = 1u << 7;
  // How long the size must stay unchanged before a live resize counts as ended.
  static constexpr std::chrono::milliseconds kLiveResizeQuietPeriod{300};
  // A full-screen change whose window never comes to cover (or leave) its
  // screen still ends with its did-event after this long.
  static constexpr std::chrono::milliseconds kFullScreenSettleTimeout{1500};
  // Prefix of the user-defaults key a frame is saved under.
  static constexpr const char* kFrameKeyPrefix = "WindowFrame ";

  static std::shared_ptr<Window> create(unsigned styleMask);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Carries kFullScreen from the moment the window starts entering full
  // screen until it starts leaving it.
  unsigned styleMask() const { return styleMask_; }
  // Held weakly: the delegate clears itself before it goes.
  void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
  WindowDelegate* delegate() const { return delegate_; }
  void setTitle(const QString& title);
  QString title() const;
  // Above the normal level the window stays on top of ordinary windows.
  void setLevel(int level);
  int level() const { return level_; }

  void setContentViewController(const std::shared_ptr<ViewController>& controller);
  std::shared_ptr<ViewController> contentViewController() const { return content_; }

  // Not a live resize: the delegate hears of the move only.
  void setFrame(const QRectF& frame);
  QRectF frame() const;
  // Moves the window, size unchanged, so that the window manager's frame
  // (title bar included) has its top-left corner at `point`, a global
  // bottom-left point; with no manager's frame, the content's corner.
  void setFrameTopLeftPoint(const QPointF& point);
  // The smallest frame size the user can drag the window to.
  void setMinSize(const QSizeF& size);
  QSizeF minSize() const;
  // The largest frame size the user can drag the window to.
  void setMaxSize(const QSizeF& size);
  QSizeF maxSize() const;
  void setAcceptsMouseMovedEvents(bool accepts);
  bool acceptsMouseMovedEvents() const;
  // Centred on the visible frame of the screen the window is on.
  void center();

  void setCollectionBehavior(unsigned behavior) { collectionBehavior_ = behavior; }
  unsigned collectionBehavior() const { return collectionBehavior_; }
  // Into or out of full screen. The delegate hears will-enter (or will-exit)
  // at once and did-enter (or did-exit) once the window covers its screen
  // (or no longer does). A change the window manager makes by itself is
  // reported the same way when it is seen. Nothing for a window without
  // kFullScreenPrimary.
  void toggleFullScreen();
  bool isFullScreen() const { return (styleMask_ & kFullScreen) != 0; }

  void miniaturize();
  void deminiaturize();
  bool isMiniaturized() const;

  // As the close button: asks the delegate, closes only on its yes.
  void performClose();
  // Closes without asking (windowWillClose still comes).
  void close();

  // The frame in the user-defaults store under `name`, and back; false when
  // nothing valid is saved there.
  void saveFrameUsingName(const std::string& name);
  bool setFrameUsingName(const std::string& name);

  void makeKeyAndOrderFront();
  // Shown and raised without becoming the key window.
  void orderFront();
  void orderOut();
  bool isVisible() const;

  // A child window is ordered just above its parent and moves with it,
  // keeping its offset, while attached; removed, it floats on its own again.
  // Before the parent is miniaturised or ordered out its children are
  // removed, so they stay on screen. A window has at most one parent: adding
  // it elsewhere removes it from the old one.
  void addChildWindow(const std::shared_ptr<Window>& child);
  void removeChildWindow(const std::shared_ptr<Window>& child);
  std::shared_ptr<Window> parentWindow() const { return parent_.lock(); }
  std::vector<std::shared_ptr<Window>> childWindows() const;

  QWidget* widget() const { return widget_; }

  // The window whose widget is `widget`, while one is alive.
  static std::shared_ptr<Window> forWidget(const QWidget* widget);

 private:
  class EventWatcher;

  explicit Window(unsigned styleMask);
  void applyFlags();
  // Titled without close, miniaturize or resize bits (nor a HUD's).
  bool buttonlessTitleBar() const;
  bool holdsContentView() const;
  // From the widget's events.
  void widgetMoved();
  void widgetResized();
  void widgetStateChanged(Qt::WindowStates old);
  void checkOutsideStateChange();
  bool widgetAsksToClose();
  void restartLiveResizeTimer();
  void beginFullScreenTransition(bool entering);
  void settleFullScreen(bool evenIfNotThere);
  bool coversScreen() const;
  void noteWindowedFrame();
  void moveChildrenWithFrame();
  void detachAllChildren();

  unsigned styleMask_;
  unsigned collectionBehavior_ = 0;
  int level_ = kNormalLevel;
  WindowDelegate* delegate_ = nullptr;
  EventWatcher* watcher_ = nullptr;
  // Inside setFrame: the resize that follows is the program's own.
  bool settingFrame_ = false;
  bool closingByProgram_ = false;
  // Entering (1) or leaving (-1) full screen until the did-event went out.
  int fullScreenTransition_ = 0;
  bool togglingFullScreen_ = false;
  // Inside miniaturize or deminiaturize: the state change is the program's own.
  bool miniaturizing_ = false;
  bool reportedMiniaturized_ = false;
  bool stateCheckPosted_ = false;
  // The last frame seen outside full screen, and whether frame() answers it:
  // a full screen the window manager made is only reported once the window
  // fills the screen, and the will-enter handler asks for the frame before.
  QRectF windowedFrame_;
  bool reportWindowedFrame_ = false;
  std::shared_ptr<dispatch::TimerSource> liveResizeTimer_;
  std::shared_ptr<dispatch::TimerSource> fullScreenTimer_;
  QPointer<QWidget> widget_;
  std::shared_ptr<ViewController> content_;
  std::weak_ptr<Window> parent_;
  std::vector<std::weak_ptr<Window>> children_;
  // Where this window was when its children last followed it.
  QPointF childAnchor_;
};

// Brings the application to the front, ignoring other applications: the
// active window is raised and activated. Counts the requests, which is all a
// headless session can observe of it.
void activateIgnoringOtherApps(QWidget* keyWindow);
int activationRequestCount();

}  // namespace platform::ui
