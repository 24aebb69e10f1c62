/*
 * Runs the meeting window on a virtual X display under a real window manager and compares what the
 * display reports with what a recording root controller was told. Drags, full-screen changes and
 * close requests come from outside the program where that matters, so the window manager's part is
 * covered too. One test runs five checks in turn; each gets a new window whose opening calls have
 * been cleared away. The checks wait for a result, then let a quiet period pass before they count
 * calls, so that a late duplicate is still caught.
 */
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/recording_root_view_ctl.h"
#include "app/ui/window_chrome/xcb/window_xcb_test_main.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::XvfbDisplay;
using Calls = std::vector<std::string>;

// Events keep coming for this long with nothing new: what was to arrive has.
constexpr int kQuietMs = 600;

int count(const Calls& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// The window manager's frame around a window: left, right, top, bottom.
std::vector<int> frameExtents(uint32_t window) {
  // xprop prints a line such as "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5", which gives {1, 1,
  // 20, 5}. Without the property there is no '=' and the result is empty, which callers must check
  // for.
  const std::string out = testsupport::programOutput({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"});
  std::vector<int> extents;
  const auto eq = out.find('=');
  if (eq == std::string::npos) return extents;
  std::stringstream values(out.substr(eq + 1));
  // atoi skips the space after each comma and stops at the line's end.
  for (std::string value; std::getline(values, value, ',');) extents.push_back(std::atoi(value.c_str()));
  return extents;
}

// Every check on one display start: each opens a window of its own.
class MeetingWindowXcbTest : public testing::Test {
 protected:
  void SetUp() override {
    display_ = windowTestDisplay();
    // Skipping in SetUp keeps the test body from running, so the checks can use display_ without
    // testing it.
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool, wmctrl or xwd is missing";
  }

  // A freshly shown meeting window, mapped by the window manager.
  bool openWindow() {
    controller_ = std::make_unique<RecordingMeetingWindowCtl>();
    controller_->show();
    const bool shown = testsupport::waitUntil([&] {
      // window_ is set inside the condition because geometry() reads it. The width is awaited too,
      // since a window can be found before it has its final size.
      window_ = display_->findWindow(QvMeetingWindowCtl::kTitle);
      return window_ != 0 && geometry().width == QvMeetingWindowCtl::kWidth;
    });
    EXPECT_TRUE(shown) << "the window manager shows the window";
    // Calls caused by opening arrive during this pause and are cleared below, so a check counts
    // only what it brought about itself.
    runFor(kQuietMs);
    root()->calls.clear();
    root()->resizedTo.clear();
    return shown;
  }
  void closeWindow() {
    if (controller_) controller_->close();
    controller_.reset();
    // Lets the closing be processed before the next check looks for a window with the same title.
    runFor(50);
  }

  // The checks, run in turn by the one test below.
 public:
  // Public because the TEST_F class derives from this one and names them as
  // &MeetingWindowXcbTest::..., which C++ does not allow for protected members.
  void opensCentredOnTheVisibleFrameAndCannotBeDraggedSmaller();
  void hasMinimumWidth1300WhileThePanelIsOpenAnd940Otherwise();
  void forwardsOneWillEnterThenWillExitAndDidExitForFullScreen();
  void forwardsTheSizeOnceAtTheEndOfADragResize();
  void keepsTheWindowAndStartsTheLeaveFlowOnTheCloseRequest();

 protected:

  RecordingRootViewCtl* root() const { return controller_->root(); }
  // If the display has no geometry for the window, an empty one is returned and the comparison in
  // the check fails.
  XvfbDisplay::Geometry geometry() const { return display_->geometry(window_).value_or(XvfbDisplay::Geometry{}); }
  // Drags the frame's bottom-right corner by (dx, dy) and waits for things to settle.
  void dragCorner(int dx, int dy) {
    const XvfbDisplay::Geometry g = geometry();
    const std::vector<int> extents = frameExtents(window_);
    ASSERT_EQ(extents.size(), 4u);
    // extents[1] and extents[3] are the right and bottom borders. For a window at x 250, 940 wide
    // with a border of 1, x is 250 + 940 + 1 - 1 = 1190, the border's own column. The max with 1
    // keeps the point just outside the window when there is no border.
    const int x = g.x + g.width + std::max(extents[1], 1) - 1;
    const int y = g.y + g.height + std::max(extents[3], 1) - 1;
    ASSERT_TRUE(display_->drag(x, y, x + dx, y + dy));
    runFor(kQuietMs);
  }
  // Where the check keeps its pictures.
  static std::string outputPath(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting_window";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }

  XvfbDisplay* display_ = nullptr;
  std::unique_ptr<RecordingMeetingWindowCtl> controller_;
  // The X window id; 0 means not found.
  uint32_t window_ = 0;
};

void MeetingWindowXcbTest::opensCentredOnTheVisibleFrameAndCannotBeDraggedSmaller() {
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  const XvfbDisplay::Geometry opened = geometry();
  // With the whole 1440 x 900 screen available this is 250, 110.
  EXPECT_EQ(opened, (XvfbDisplay::Geometry{visible.x() + (visible.width() - 940) / 2,
                                           visible.y() + (visible.height() - 680) / 2, 940, 680}));

  const std::string shot = outputPath("opened.png");
  ASSERT_TRUE(display_->screenshot(shot));
  QImage image(QString::fromStdString(shot));
  ASSERT_EQ(image.size(), QSize(1440, 900));
  EXPECT_EQ(image.pixel(opened.x - 40, opened.y + 300), qRgb(0, 0, 0)) << "the bare root beside the window";
  EXPECT_EQ(image.pixel(opened.x + 470, opened.y + 340), root()->view()->palette().window().color().rgb())
      << "the meeting view's own background in its middle";

  // Pulls inwards by more than the window may shrink, so both sides must stay at their minimum.
  dragCorner(-300, -200);
  const XvfbDisplay::Geometry dragged = geometry();
  EXPECT_EQ(dragged.width, 940);
  EXPECT_EQ(dragged.height, 680);

  // Without this, a drag that missed the corner would pass the minimum check above as well. 940 +
  // 120 and 680 + 60 give the expected size.
  dragCorner(120, 60);
  EXPECT_EQ(geometry().width, 1060) << "the corner does drag: the window grows";
  EXPECT_EQ(geometry().height, 740);
}

void MeetingWindowXcbTest::hasMinimumWidth1300WhileThePanelIsOpenAnd940Otherwise() {
  auto panelItem = root()->attendeeVcItem.lock();
  ASSERT_NE(panelItem, nullptr);
  // Room on the right for the wider window, so its corner stays on the screen.
  controller_->window()->move(40, 40);
  // The move goes through the window manager, so it is awaited. The limit is 100 and not 40 to
  // leave room for the frame. From there a 1300 wide window ends near 1340, inside the 1440 wide
  // screen.
  ASSERT_TRUE(testsupport::waitUntil([&] { return geometry().x < 100; }));
  panelItem->setCollapsed(false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return geometry().width == 1300; }))
      << "a window narrower than the new minimum grows to it; now " << geometry().width;
  EXPECT_EQ(root()->panel->view()->width(), 360);
  display_->screenshot(outputPath("panel_open.png"), window_);
  // Would make the window 1100 wide if the minimum were still 940.
  dragCorner(-200, 0);
  EXPECT_EQ(geometry().width, 1300);
  EXPECT_EQ(root()->panel->view()->width(), 360);

  panelItem->setCollapsed(true);
  runFor(kQuietMs);
  // From 1300 this asks for 800, below the minimum without the panel, so the window must stop at
  // 940.
  dragCorner(-500, 0);
  EXPECT_EQ(geometry().width, 940);
  EXPECT_FALSE(root()->panel->view()->isVisible());
}

void MeetingWindowXcbTest::forwardsOneWillEnterThenWillExitAndDidExitForFullScreen() {
  struct Row {
    const char* proves;
    std::function<void()> enter;
    std::function<void()> leave;
    bool restoresFrames;
  };
  const std::string id = std::to_string(window_);
  // The rows hold this lambda and others that capture id by reference; both outlive the loop that
  // calls them.
  auto toggle = [&] { controller_->mainWindow()->toggleFullScreen(); };
  const std::vector<Row> rows = {
      {"the program's own toggle", toggle, toggle, false},
      {"the window manager's change",
       [&] { testsupport::programOutput({"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"}); },
       [&] { testsupport::programOutput({"wmctrl", "-i", "-r", id, "-b", "remove,fullscreen"}); }, false},
      {"a root controller that sets the saved frame while the window leaves full screen", toggle, toggle, true},
      // The will-event of a change the window manager made comes after the
      // change: the frame saved then must still be the windowed one.
      {"the window manager's change, with the saved frame put back",
       [&] { testsupport::programOutput({"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"}); },
       [&] { testsupport::programOutput({"wmctrl", "-i", "-r", id, "-b", "remove,fullscreen"}); }, true},
  };
  for (const Row& row : rows) {
    const bool first = &row == &rows.front();
    // Each row starts from the windowed state the row before it ended in, and must come back to
    // exactly this geometry.
    const XvfbDisplay::Geometry before = geometry();
    root()->restoresFrames = row.restoresFrames;
    root()->calls.clear();
    root()->resizedTo.clear();
    row.enter();
    // The display's geometry and the window's own flag can change at different moments, so both
    // are awaited.
    ASSERT_TRUE(testsupport::waitUntil([&] {
      return geometry().width == 1440 && geometry().height == 900 && controller_->mainWindow()->isFullScreen();
    })) << row.proves;
    runFor(kQuietMs);
    EXPECT_TRUE(controller_->mainWindow()->isFullScreen()) << row.proves;
    EXPECT_EQ(count(root()->calls, "windowEnterFullScreenAction"), 1) << row.proves;
    EXPECT_EQ(count(root()->calls, "windowExitFullScreenAction"), 0) << row.proves;
    // The root controller lays its bars out for full screen from the resize's end.
    ASSERT_FALSE(root()->resizedTo.empty()) << row.proves;
    // Intermediate sizes are allowed on the way; only the last one has to be the full screen.
    EXPECT_EQ(root()->resizedTo.back(), QSizeF(1440, 900)) << row.proves;
    if (first) display_->screenshot(outputPath("full_screen.png"));

    root()->calls.clear();
    row.leave();
    ASSERT_TRUE(testsupport::waitUntil([&] {
      return geometry().width == 940 && count(root()->calls, "windowDidExitFullScreenAction") > 0;
    })) << row.proves;
    runFor(kQuietMs);
    // Resize calls may come in between, so only the full-screen calls are kept. Comparing the
    // whole list checks their order and that each came once.
    Calls exits;
    for (const auto& call : root()->calls) {
      if (call.find("FullScreen") != std::string::npos) exits.push_back(call);
    }
    EXPECT_EQ(exits, (Calls{"windowExitFullScreenAction", "windowDidExitFullScreenAction"})) << row.proves;
    EXPECT_FALSE(controller_->mainWindow()->isFullScreen()) << row.proves;
    // In the rows that restore frames, this also shows that the windowed frame was saved: one
    // saved at 1440 x 900 would be put back here instead.
    EXPECT_EQ(geometry(), before) << row.proves;
  }
}

void MeetingWindowXcbTest::forwardsTheSizeOnceAtTheEndOfADragResize() {
  dragCorner(100, 50);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !root()->resizedTo.empty(); }));
  // The size may be reported once only, so time is left for a second report before counting.
  runFor(kQuietMs);
  const XvfbDisplay::Geometry g = geometry();
  EXPECT_EQ(count(root()->calls, "windowFrameResizeActionWithFrameSize"), 1);
  ASSERT_EQ(root()->resizedTo.size(), 1u);
  EXPECT_EQ(root()->resizedTo.front(), QSizeF(g.width, g.height));
  EXPECT_EQ(g.width, 1040);
}

void MeetingWindowXcbTest::keepsTheWindowAndStartsTheLeaveFlowOnTheCloseRequest() {
  // A request leaves the decision to the program: the window must stay visible and keep its id
  // while the root controller is told once.
  ASSERT_TRUE(display_->requestClose(window_));
  ASSERT_TRUE(testsupport::waitUntil([&] { return count(root()->calls, "onMeetingWindowDidPressClose") > 0; }));
  runFor(kQuietMs);
  EXPECT_EQ(count(root()->calls, "onMeetingWindowDidPressClose"), 1);
  EXPECT_TRUE(controller_->window()->isVisible());
  EXPECT_EQ(display_->findWindow(QvMeetingWindowCtl::kTitle), window_) << "still mapped on the display";
}

TEST_F(MeetingWindowXcbTest, OpensKeepsItsMinimumSizesAndForwardsItsEventsUnderOpenbox) {
  using Check = void (MeetingWindowXcbTest::*)();
  const std::pair<const char*, Check> checks[] = {
      {"opens centred, cannot be dragged smaller", &MeetingWindowXcbTest::opensCentredOnTheVisibleFrameAndCannotBeDraggedSmaller},
      {"minimum width follows the panel", &MeetingWindowXcbTest::hasMinimumWidth1300WhileThePanelIsOpenAnd940Otherwise},
      {"full-screen events", &MeetingWindowXcbTest::forwardsOneWillEnterThenWillExitAndDidExitForFullScreen},
      {"end of a drag-resize", &MeetingWindowXcbTest::forwardsTheSizeOnceAtTheEndOfADragResize},
      {"the window manager's close request", &MeetingWindowXcbTest::keepsTheWindowAndStartsTheLeaveFlowOnTheCloseRequest},
  };
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    // If the window did not open, openWindow has already recorded the failure and the check is
    // left out. An ASSERT inside a check leaves that check alone, so closeWindow still runs and
    // the next one starts afresh.
    if (openWindow()) (this->*check)();
    closeWindow();
  }
}

}  // namespace
