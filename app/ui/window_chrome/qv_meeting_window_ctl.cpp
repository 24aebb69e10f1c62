/*
 * Builds the meeting window as a split view: the root controller's view in the first pane, the
 * attendee panel, collapsed at first, in the second. The window loads on the first read, and
 * loading also sets up the meeting SDK and registers the root controller for its events. As the
 * window's delegate, this class passes window events on to the root controller. The panel's
 * collapsed state decides the window's minimum width.
 */
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/view_controller.h"

#include <QWidget>

#include <cstdio>

namespace {

// The first split pane: the root controller's own view.
class RootViewHost final : public platform::ui::ViewController {
 public:
  explicit RootViewHost(QvMeetingRootViewCtl* root) : root_(root) {}

 protected:
  QWidget* loadView() override { return root_->view(); }

 private:
  // Not owned; the window controller keeps the root controller alive through its shared pointer.
  QvMeetingRootViewCtl* const root_;
};

constexpr unsigned kStyleMask = platform::ui::Window::kTitled | platform::ui::Window::kClosable |
                                platform::ui::Window::kMiniaturizable | platform::ui::Window::kResizable;

}  // namespace

QvMeetingWindowCtl::QvMeetingWindowCtl() = default;

QvMeetingWindowCtl::~QvMeetingWindowCtl() {
  std::fprintf(stderr, "%s\n", kLogDealloc);
  // The observer captures `this` and resizes window_, so it goes first. Clearing the delegate
  // before close() keeps the closing window from calling back into a controller that is being
  // destroyed.
  panelObservation_.reset();
  if (window_) {
    window_->setDelegate(nullptr);
    window_->close();
  }
}

QWidget* QvMeetingWindowCtl::window() const { return mainWindow() ? mainWindow()->widget() : nullptr; }

// Returns a reference to the member, so the caller shares ownership only if it copies the pointer.
const std::shared_ptr<platform::ui::Window>& QvMeetingWindowCtl::mainWindow() const {
  // A window controller loads its window on the first read, whoever reads it.
  if (!window_) const_cast<QvMeetingWindowCtl*>(this)->loadWindow();
  return window_;
}

void QvMeetingWindowCtl::loadWindow() {
  // Assigned before windowDidLoad(), which uses window_ directly; a read of mainWindow() during
  // loading then finds it instead of loading again.
  window_ = platform::ui::Window::create(kStyleMask);
  // The delegate is in place before the root controller exists, which is why the event methods
  // below test rootViewCtl_.
  window_->setDelegate(this);
  window_->setFrame(QRectF(0, 0, kWidth, kHeight));
  windowDidLoad();
}

std::shared_ptr<QvMeetingRootViewCtl> QvMeetingWindowCtl::makeRootViewCtl() {
  return std::make_shared<QvMeetingRootViewCtl>();
}

void QvMeetingWindowCtl::windowDidLoad() {
  window_->setTitle(QString::fromUtf8(kTitle));
  window_->setMinSize(QSizeF(kMinWidth, kMinHeight));
  window_->setAcceptsMouseMovedEvents(true);

  rootSplitVc_ = std::make_shared<platform::ui::SplitViewController>();
  window_->setContentViewController(rootSplitVc_);

  rootViewCtl_ = makeRootViewCtl();
  // The SDK is set up before its first event can reach the root controller.
  QvMeetingManager::shared().initRtcOnce();
  QvMeetingManager::shared().setMeetingStateDelegate(rootViewCtl_);
  rootViewCtl_->setMainWindow(window_);

  rootSplitVc_->addSplitViewItem(platform::ui::SplitViewItem::create(std::make_shared<RootViewHost>(rootViewCtl_.get())));
  rootViewCtl_->setSplitVc(rootSplitVc_);

  std::shared_ptr<platform::ui::ViewController> panel = rootViewCtl_->attendeeListVc();
  // An empty controller stands in when the root has no attendee list, so the second pane and its
  // observer exist in either case.
  if (!panel) panel = std::make_shared<platform::ui::ViewController>();
  panelItem_ = platform::ui::SplitViewItem::create(panel);
  rootViewCtl_->setAttendeeVcItem(panelItem_);
  // Collapsed before the observer is attached; the minimum size set above already fits a collapsed
  // panel.
  panelItem_->setCollapsed(true);
  panelObservation_ = panelItem_->observeCollapsed([this](bool collapsed) { panelCollapsedChanged(collapsed); });
  rootSplitVc_->addSplitViewItem(panelItem_);
  panel->view()->setFixedWidth(kPanelWidth);
}

// Opening the panel raises the minimum width and collapsing it restores the smaller one, so the
// limit follows the panel however it was toggled.
void QvMeetingWindowCtl::panelCollapsedChanged(bool collapsed) {
  window_->setMinSize(QSizeF(collapsed ? kMinWidth : kMinWidthWithPanel, kMinHeight));
}

void QvMeetingWindowCtl::show() {
  // The first call loads the window here.
  const std::shared_ptr<platform::ui::Window>& shown = mainWindow();
  const std::vector<platform::ui::Screen> screens = platform::ui::screens();
  // Without a screen the frame sits around the origin and the centring decides.
  const QRectF visible = screens.empty() ? QRectF() : screens.front().visibleFrame;
  shown->setFrame(QRectF(visible.x() + visible.width() / 2 - kWidth / 2.0,
                         visible.y() + visible.height() / 2 - kHeight / 2.0, kWidth, kHeight));
  shown->center();
  platform::ui::activateIgnoringOtherApps(shown->widget());
  // Adds the full-screen flag to the flags already set instead of replacing them.
  shown->setCollectionBehavior(shown->collectionBehavior() | platform::ui::Window::kFullScreenPrimary);
  shown->makeKeyAndOrderFront();
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-ui] 会中窗口已显示");
}

// Tests window_ directly, because going through mainWindow() would load a window just to close it.
void QvMeetingWindowCtl::close() {
  if (window_) window_->close();
}

void QvMeetingWindowCtl::windowDidMove() {
  if (rootViewCtl_) rootViewCtl_->windowMoveAction();
}

// Passes the final size once the user's drag has ended, not the sizes in between.
void QvMeetingWindowCtl::windowDidEndLiveResize() {
  if (rootViewCtl_) rootViewCtl_->windowFrameResizeActionWithFrameSize(window_->frame().size());
}

void QvMeetingWindowCtl::windowWillMiniaturize() {
  if (rootViewCtl_) rootViewCtl_->windowWillMiniaturizeAction();
}

void QvMeetingWindowCtl::windowDidDeminiaturize() {
  if (rootViewCtl_) rootViewCtl_->windowDidDeminiaturizeAction();
}

void QvMeetingWindowCtl::windowWillEnterFullScreen() {
  if (rootViewCtl_) rootViewCtl_->windowEnterFullScreenAction();
}

void QvMeetingWindowCtl::windowWillExitFullScreen() {
  if (rootViewCtl_) rootViewCtl_->windowExitFullScreenAction();
}

void QvMeetingWindowCtl::windowDidExitFullScreen() {
  if (rootViewCtl_) rootViewCtl_->windowDidExitFullScreenAction();
}

// Always refuses: a press on the close button becomes a question to the root controller, and the
// window stays until close() is called in code.
bool QvMeetingWindowCtl::windowShouldClose() {
  if (rootViewCtl_) rootViewCtl_->onMeetingWindowDidPressClose();
  return false;
}

void QvMeetingWindowCtl::windowWillClose() { std::fprintf(stderr, "%s\n", kLogWillClose); }
