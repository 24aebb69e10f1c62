/*
 * Drives a real QvMeetingWindowCtl and checks the window it builds and what reaches the root
 * controller. The first two tests use the plain controller, or one whose makeRootViewCtl supplies
 * a counting root. The later ones use RecordingMeetingWindowCtl, whose root logs the calls it
 * receives by name, so both set-up order and event forwarding can be compared as lists. A test
 * calls show() first, because the window and the root controller exist only after loading.
 */
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/recording_root_view_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(QvMeetingWindowCtlTest, ShowFramesTheWindowCentredAroundTheRootView) {
  QvMeetingWindowCtl controller;
  // Must come before show() and window(), since either one loads the window and with it the root
  // controller.
  EXPECT_EQ(controller.rootViewCtl(), nullptr) << "no root controller before the window loads";

  controller.show();
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(QvMeetingWindowCtl::kWidth, QvMeetingWindowCtl::kHeight));
  EXPECT_EQ(window->minimumSize(), QSize(QvMeetingWindowCtl::kMinWidth, QvMeetingWindowCtl::kMinHeight));
  // Compares centre points rather than origins, so the check holds for whatever size the first
  // screen's available area has.
  EXPECT_EQ(window->geometry().center(), QGuiApplication::screens().first()->availableGeometry().center());

  ASSERT_NE(controller.rootViewCtl(), nullptr);
  QWidget* view = controller.rootViewCtl()->view();
  // QWidget::window() gives the top-level ancestor, so this holds at any nesting depth, here
  // inside the split view.
  EXPECT_EQ(view->window(), window) << "the root controller's view is the window's content";
  EXPECT_FALSE(controller.rootViewCtl()->amiScreenSharing());
}

TEST(QvMeetingWindowCtlTest, CloseButtonAsksTheRootControllerAndKeepsTheWindow) {
  class RecordingRoot final : public QvMeetingRootViewCtl {
   public:
    void onMeetingWindowDidPressClose() override { ++presses; }
    int presses = 0;
  };
  class Controller final : public QvMeetingWindowCtl {
   protected:
    // Replaces the root before loading, which is what makes the static_cast to RecordingRoot below
    // valid.
    std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RecordingRoot>(); }
  };
  Controller controller;
  controller.show();
  // QWidget::close() sends a close event, the same path as the window manager's request. The
  // controller refuses it and reports one press, so the window is still visible afterwards.
  controller.window()->close();
  EXPECT_TRUE(controller.window()->isVisible()) << "the root controller decides how the meeting ends";
  EXPECT_EQ(static_cast<RecordingRoot*>(controller.rootViewCtl())->presses, 1);
}

}  // namespace

namespace {

using Calls = std::vector<std::string>;

// Runs Qt's events, then the main queue, then Qt's events again, because tasks on the main queue
// may themselves post events that the first pass could not see.
void settle() {
  QApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
  QApplication::processEvents();
}

TEST(QvMeetingWindowCtlTest, TheContentIsTheRootViewBesideTheCollapsedPanel) {
  RecordingMeetingWindowCtl controller;
  controller.show();
  RecordingRootViewCtl* root = controller.root();
  ASSERT_NE(root, nullptr);
  // The whole list is compared, so a changed order, a repeated call or a second request for the
  // panel fails here.
  EXPECT_EQ(root->calls, (Calls{"setMainWindow", "setSplitVc", "attendeeListVc", "setAttendeeVcItem"}));
  EXPECT_EQ(root->mainWindow.lock(), controller.mainWindow());
  EXPECT_EQ(controller.mainWindow()->title(), QStringLiteral("Dunmere"));
  EXPECT_EQ(controller.window()->minimumSize(), QSize(940, 680));
  EXPECT_TRUE(controller.mainWindow()->acceptsMouseMovedEvents());
  // Loading the window also registers the root as the meeting manager's state delegate.
  EXPECT_EQ(QvMeetingManager::shared().meetingStateDelegate().get(), root);

  auto split = root->splitVc.lock();
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(controller.mainWindow()->contentViewController(), split);
  ASSERT_EQ(split->splitViewItems().size(), 2u);
  // Item 0 is the meeting area and item 1 the panel; the order decides which side each one takes.
  EXPECT_EQ(split->splitViewItems()[0]->viewController()->view(), root->view());
  auto panelItem = root->attendeeVcItem.lock();
  EXPECT_EQ(panelItem, split->splitViewItems()[1]);
  EXPECT_EQ(panelItem->viewController(), root->panel);
  // The panel starts collapsed, which is why the minimum width above is 940 and not 1300.
  EXPECT_TRUE(panelItem->isCollapsed());
  // Equal minimum and maximum widths fix the panel at 360, so dragging the divider cannot resize
  // it.
  EXPECT_EQ(root->panel->view()->minimumWidth(), 360);
  EXPECT_EQ(root->panel->view()->maximumWidth(), 360);
}

// Opening the panel adds its width to the minimum: 940 + 360 = 1300. Collapsing it returns to 940,
// and the third row shows that the change works repeatedly and is not a one-time step. The height
// stays at 680 throughout.
TEST(QvMeetingWindowCtlTest, TheMinimumWidthFollowsThePanel) {
  RecordingMeetingWindowCtl controller;
  controller.show();
  auto panelItem = controller.root()->attendeeVcItem.lock();
  ASSERT_NE(panelItem, nullptr);
  struct Row {
    const char* proves;
    bool collapsed;
    int minWidth;
  };
  for (const Row& row : {Row{"open: meeting area and panel", false, 1300}, Row{"collapsed again", true, 940},
                         Row{"open once more", false, 1300}}) {
    panelItem->setCollapsed(row.collapsed);
    EXPECT_EQ(controller.window()->minimumSize(), QSize(row.minWidth, 680)) << row.proves;
  }
}

TEST(QvMeetingWindowCtlTest, EveryWindowEventReachesTheRootControllerOnce) {
  // A manual clock lets the test end a live resize by advancing time instead of waiting. It is
  // installed before the controller is made, so the window's timing runs on it from the start.
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scoped(clock);
  RecordingMeetingWindowCtl controller;
  controller.show();
  settle();
  RecordingRootViewCtl* root = controller.root();
  const std::shared_ptr<platform::ui::Window>& window = controller.mainWindow();
  struct Row {
    const char* proves;
    std::function<void()> act;
    Calls forwarded;
  };
  // The rows share one window and run in order: the second toggle leaves the full screen that the
  // first one entered.
  const std::vector<Row> rows = {
      {"entering full screen: will-enter only", [&] { window->toggleFullScreen(); }, {"windowEnterFullScreenAction"}},
      {"leaving it: will-exit, then did-exit", [&] { window->toggleFullScreen(); },
       {"windowExitFullScreenAction", "windowDidExitFullScreenAction"}},
      {"a live resize ends with the frame's size",
       [&] {
         // 1000 x 700 is above the 940 x 680 minimum, so the size is not clamped. Advancing by
         // twice the quiet period makes sure that the resize counts as finished.
         controller.window()->resize(1000, 700);
         clock->advance(platform::ui::Window::kLiveResizeQuietPeriod * 2);
       },
       {"windowFrameResizeActionWithFrameSize"}},
      {"miniaturised and back", [&] { window->miniaturize(), window->deminiaturize(); },
       {"windowWillMiniaturizeAction", "windowDidDeminiaturizeAction"}},
      {"the close button", [&] { window->performClose(); }, {"onMeetingWindowDidPressClose"}},
  };
  for (const Row& row : rows) {
    // Marks where this row starts in the log, so set-up calls and those of earlier rows are not
    // counted.
    const size_t before = root->calls.size();
    row.act();
    settle();
    // The full-screen transitions resize the window too; those end live resizes of their own.
    Calls seen;
    for (const auto& call : root->callsAfter(before)) {
      // Resize calls are dropped except in the row that expects exactly one of them; there a
      // duplicate would still fail.
      if (call != "windowFrameResizeActionWithFrameSize" || row.forwarded == Calls{call}) seen.push_back(call);
    }
    EXPECT_EQ(seen, row.forwarded) << row.proves;
  }
  ASSERT_FALSE(root->resizedTo.empty());
  EXPECT_EQ(root->resizedTo.back(), QSizeF(1000, 700));
  EXPECT_TRUE(controller.window()->isVisible()) << "the close button never closes the window";
  const int moves = root->moves;
  window->setFrame(QRectF(20, 30, 1000, 700));
  // Only an increase is required, since one change of frame may be reported as more than one move.
  EXPECT_GT(root->moves, moves);
}

}  // namespace
