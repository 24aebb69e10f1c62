/*
 * Exercises Window through the Qt widget beneath it, and checks the delegate events, frames,
 * window flags and parent links that result. The event tests share a fixture that records delegate
 * calls in order. A manual clock stands in for real time there, and queued work is drained before
 * late events are checked. The remaining tests build their own windows and cover saved frames,
 * placement, title bar flags, child windows and content that moves between holders. Several of
 * them make the same change once through Window and once directly on the widget, because both
 * routes must give the same reports.
 */
#include "platform/ui/window.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace platform::ui;
using platform::dispatch::ManualClock;
using platform::dispatch::ScopedClock;

namespace {

// Writes down what the window tells it, in order.
class RecordingDelegate final : public WindowDelegate {
 public:
  void windowDidMove() override { events.push_back("move"); }
  void windowDidEndLiveResize() override { events.push_back("end-live-resize"); }
  void windowWillMiniaturize() override { events.push_back("will-miniaturize"); }
  void windowDidDeminiaturize() override { events.push_back("did-deminiaturize"); }
  void windowWillEnterFullScreen() override { events.push_back("will-enter"); }
  void windowDidEnterFullScreen() override { events.push_back("did-enter"); }
  void windowWillExitFullScreen() override { events.push_back("will-exit"); }
  void windowDidExitFullScreen() override { events.push_back("did-exit"); }
  // The question is recorded before it is answered. The answer is no unless a test sets
  // allowClose, so by default a close request leaves the window open.
  bool windowShouldClose() override {
    events.push_back("should-close");
    return allowClose;
  }
  void windowWillClose() override { events.push_back("will-close"); }

  // The events apart from moves, which come with every frame change.
  std::vector<std::string> withoutMoves() const {
    // Order is kept and only the moves drop out: move, will-enter, move becomes will-enter alone.
    // Tests can then compare whole lists without knowing how many moves a platform sends.
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e != "move") out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> events;
  bool allowClose = false;
};

using Events = std::vector<std::string>;

// Gives each test a shown, titled 400 by 300 window with an empty event list. Events caused by the
// setup itself are thrown away, so a list holds only what the test did.
class WindowEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    window_ = Window::create(Window::kTitled | Window::kClosable | Window::kMiniaturizable | Window::kResizable);
    window_->setDelegate(&delegate_);
    window_->setFrame(QRectF(100, 100, 400, 300));
    // toggleFullScreen does nothing without this behaviour, so the full screen tests depend on it.
    window_->setCollectionBehavior(Window::kFullScreenPrimary);
    window_->makeKeyAndOrderFront();
    // Showing the window queues events. They have to arrive before the list is cleared, or they
    // would turn up in the middle of a test.
    settle();
    delegate_.events.clear();
  }
  void TearDown() override {
    // Taken off first, so that closing the window here no longer reaches the recorder.
    window_->setDelegate(nullptr);
    window_->close();
  }
  // Delivers everything pending. Qt events go first because handling them may post to the main
  // queue, and they are processed again afterwards because main queue work may raise new ones.
  void settle() {
    QApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
    QApplication::processEvents();
  }

  // Member order matters. The clock must exist before scopedClock_ installs it, and window_ comes
  // last so that the fixture lets go of it while the delegate and the clock are still alive.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClock scopedClock_{clock_};
  RecordingDelegate delegate_;
  std::shared_ptr<Window> window_;
};

TEST_F(WindowEventsTest, TheProgramsOwnToggleGivesWillAtOnceAndDidOnceTheScreenIsCovered) {
  window_->toggleFullScreen();
  // No events have been processed yet, so only the synchronous half of the transition can have
  // been reported.
  EXPECT_EQ(delegate_.withoutMoves(), Events{"will-enter"}) << "did-enter waits for the window to cover the screen";
  EXPECT_TRUE(window_->isFullScreen());
  EXPECT_TRUE(window_->styleMask() & Window::kFullScreen);
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-enter", "did-enter"}));

  delegate_.events.clear();
  window_->toggleFullScreen();
  EXPECT_FALSE(window_->isFullScreen()) << "the mask says where the window goes";
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-exit", "did-exit"}));
  // 400 by 300 is the size set in SetUp, so the earlier frame was remembered across the whole
  // round trip.
  EXPECT_EQ(window_->widget()->size(), QSize(400, 300)) << "back to the frame before full screen";
}

TEST_F(WindowEventsTest, AChangeMadeOutsideTheWindowIsReportedLikeItsOwn) {
  // As the window manager does it: the state changes under the window.
  window_->widget()->setWindowState(Qt::WindowFullScreen);
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-enter", "did-enter"}));
  EXPECT_TRUE(window_->isFullScreen());

  delegate_.events.clear();
  window_->widget()->setWindowState(Qt::WindowNoState);
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-exit", "did-exit"}));
  EXPECT_FALSE(window_->isFullScreen());
}

TEST_F(WindowEventsTest, AToggleDuringATransitionOrWithoutTheFullScreenBehaviourDoesNothing) {
  window_->toggleFullScreen();
  // Arrives before did-enter, while the first transition is still under way. If it counted, the
  // window would turn back and exit events would follow.
  window_->toggleFullScreen();
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-enter", "did-enter"}));
  // Leaves full screen again, so the last part starts from an ordinary window.
  window_->toggleFullScreen();
  settle();

  delegate_.events.clear();
  // Clears kFullScreenPrimary, which SetUp had set. The toggle must then neither report anything
  // nor change the mask.
  window_->setCollectionBehavior(0);
  window_->toggleFullScreen();
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), Events{});
  EXPECT_FALSE(window_->isFullScreen());
}

TEST_F(WindowEventsTest, ALiveResizeEndsOnceAfterTheQuietPeriodAndFramesSetByTheProgramAreNone) {
  // Resizes from outside the window's own setFrame, as the user's drag.
  for (int width = 420; width <= 500; width += 20) {
    window_->widget()->resize(width, 300);
    clock_->advance(Window::kLiveResizeQuietPeriod / 2);
    settle();
  }
  EXPECT_EQ(delegate_.withoutMoves(), Events{}) << "still resizing";
  // One full period with no further resize ends the live resize, and the list must hold that event
  // exactly once.
  clock_->advance(Window::kLiveResizeQuietPeriod);
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), Events{"end-live-resize"});

  delegate_.events.clear();
  // Both calls change the size from the program's side: first to 600 by 400, then up to the 700 by
  // 450 minimum. Waiting two quiet periods gives a wrongly started live resize ample time to show
  // itself.
  window_->setFrame(QRectF(100, 100, 600, 400));
  window_->setMinSize(QSizeF(700, 450));
  clock_->advance(Window::kLiveResizeQuietPeriod * 2);
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), Events{});
  EXPECT_EQ(window_->widget()->size(), QSize(700, 450)) << "the minimum size holds";
}

TEST_F(WindowEventsTest, TheCloseButtonAsksAndOnlyTheProgramClosesWithoutAsking) {
  window_->performClose();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(delegate_.withoutMoves(), Events{"should-close"});

  // The window manager's close request reaches the widget as a close event.
  QCloseEvent request;
  // sendEvent delivers synchronously, so the answer can be read from the event on the next line.
  // The delegate refuses, and the event must come back ignored.
  QApplication::sendEvent(window_->widget(), &request);
  EXPECT_FALSE(request.isAccepted());
  EXPECT_TRUE(window_->isVisible());

  delegate_.events.clear();
  // Unlike performClose, this skips should-close, so it succeeds although the delegate would still
  // refuse.
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(delegate_.withoutMoves(), Events{"will-close"});
}

TEST_F(WindowEventsTest, MiniaturisingAndBackAreReportedOnceEachWhoeverDoesIt) {
  // Both requests are made before any event is processed, and isMiniaturized must already be true
  // in between.
  window_->miniaturize();
  EXPECT_TRUE(window_->isMiniaturized());
  window_->deminiaturize();
  // The platform reports both requests again, late; that is no second round.
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-miniaturize", "did-deminiaturize"}));

  delegate_.events.clear();
  // From outside, as the window manager does it.
  window_->widget()->setWindowState(Qt::WindowMinimized);
  settle();
  window_->widget()->setWindowState(Qt::WindowNoState);
  settle();
  EXPECT_EQ(delegate_.withoutMoves(), (Events{"will-miniaturize", "did-deminiaturize"}));
}

// One row of the saved frame table: what lies in the defaults beforehand and whether reading it
// back should succeed.
struct SavedFrameCase {
  const char* name;
  // Stored under the name before the read; null stores nothing.
  const char* stored;
  bool restored;
};

class FrameAutosaveTest : public testing::TestWithParam<SavedFrameCase> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs without a usable directory.
    ASSERT_TRUE(dir_.isValid());
    // The defaults object is shared by the whole process, so its storage is pointed at a temporary
    // directory for the length of each test.
    platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(dir_.path().toStdString());
  }
  void TearDown() override { platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(""); }
  QTemporaryDir dir_;
};

TEST_P(FrameAutosaveTest, ASavedFrameComesBackAndAnythingElseLeavesTheFrame) {
  const auto& c = GetParam();
  auto& defaults = platform::foundation::UserDefaults::standard();
  auto window = Window::create(Window::kTitled | Window::kResizable);
  // setFrameUsingName is given the bare name and must look under the prefix plus that name, so the
  // test builds the same key by hand.
  const std::string key = std::string(Window::kFrameKeyPrefix) + "origin";
  if (c.stored) defaults.setObject(key, nlohmann::json::parse(c.stored));
  // The frame that must survive a failed read. It differs from the saved one in every number, so a
  // partly applied frame would show.
  window->setFrame(QRectF(10, 20, 300, 200));
  EXPECT_EQ(window->setFrameUsingName("origin"), c.restored);
  EXPECT_EQ(window->frame(), c.restored ? QRectF(50, 60, 940, 680) : QRectF(10, 20, 300, 200));
}

// Each row's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores. The refused rows cover a missing value, a string in place of an array, a zero
// width and a missing height.
INSTANTIATE_TEST_SUITE_P(
    Rows, FrameAutosaveTest,
    testing::Values(SavedFrameCase{"Saved", "[50, 60, 940, 680]", true}, SavedFrameCase{"NothingSaved", nullptr, false},
                    SavedFrameCase{"NotAFrame", "\"50 60 940 680\"", false},
                    SavedFrameCase{"EmptySize", "[50, 60, 0, 680]", false},
                    SavedFrameCase{"ThreeNumbers", "[50, 60, 940]", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the parameterised fixture for its storage only. It runs once, outside the table, so
// GetParam must not be called here.
TEST_F(FrameAutosaveTest, SavingStoresTheCurrentFrameUnderItsName) {
  auto window = Window::create(Window::kTitled | Window::kResizable);
  window->setFrame(QRectF(50, 60, 940, 680));
  window->saveFrameUsingName("origin");
  // Moves the window off the saved frame, so the check below passes only if the frame really came
  // from the store.
  window->setFrame(QRectF(0, 0, 1300, 680));
  ASSERT_TRUE(window->setFrameUsingName("origin"));
  EXPECT_EQ(window->frame(), QRectF(50, 60, 940, 680));
  EXPECT_FALSE(window->setFrameUsingName("other"));
}

TEST(WindowPlacement, CentreIsTheMiddleOfTheVisibleArea) {
  auto window = Window::create(Window::kTitled);
  window->setFrame(QRectF(0, 0, 300, 200));
  window->center();
  // The available geometry leaves out space the desktop reserves, such as panels, so the centre
  // can differ from that of the whole screen.
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->widget()->geometry().center(), visible.center());
}

// The corner given is the manager's frame's: the content lies inside it by
// the frame's left and top margins (none offscreen), the size stays.
TEST(WindowPlacement, TheFramesTopLeftPointPlacesTheManagersFrameAndKeepsTheSize) {
  // Window frames measure y upwards from the bottom of the screen, Qt measures it downwards from
  // the top. A y equal to the screen height is therefore Qt's row 0.
  const double screenTop = QGuiApplication::primaryScreen()->geometry().height();
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "not yet shown");
    auto window = Window::create(Window::kTitled);
    window->setFrame(QRectF(10, 20, 492, 88));
    if (shown) window->makeKeyAndOrderFront();
    window->setFrameTopLeftPoint(QPointF(100, screenTop));
    QWidget* widget = window->widget();
    EXPECT_EQ(widget->frameGeometry().topLeft(), QPoint(100, 0));
    const QPoint margin = widget->geometry().topLeft() - widget->frameGeometry().topLeft();
    // The frame's origin is its lower left corner, hence the height is subtracted. With no margins
    // on a screen 800 high, this gives y = 800 - 0 - 88 = 712.
    EXPECT_EQ(window->frame(), QRectF(100 + margin.x(), screenTop - margin.y() - 88, 492, 88));
    window->close();
  }
}

TEST(WindowStyle, TitleBarButtonsFollowTheStyleMask) {
  struct Row {
    const char* name;
    unsigned mask;
    bool customised;
    bool frameless;
  } rows[] = {
      {"titled only: a title bar without buttons", Window::kTitled, true, false},
      {"titled and closable keeps the platform's buttons", Window::kTitled | Window::kClosable, false, false},
      {"titled and resizable", Window::kTitled | Window::kResizable, false, false},
      {"borderless", Window::kBorderless, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto window = Window::create(row.mask);
    window->setLevel(Window::kFloatingLevel);  // flags are set again; the title bar stays as it was
    const Qt::WindowFlags flags = window->widget()->windowFlags();
    EXPECT_EQ(flags.testFlag(Qt::CustomizeWindowHint), row.customised);
    EXPECT_EQ(flags.testFlag(Qt::FramelessWindowHint), row.frameless);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // CustomizeWindowHint turns off Qt's default title bar hints, so the title has to be asked for
    // explicitly while the buttons stay out.
    if (row.customised) {
      EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
      EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
      EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
      EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    }
  }
}

// Without a resize bit the manager is told the size cannot change, so it
// offers no resize handle; the program still sets any frame.
TEST(WindowStyle, ATitleBarWithoutButtonsHasTheFramesSizeOnly) {
  auto fixed = Window::create(Window::kTitled);
  // The second frame is larger than the first. Limits left at 300 by 200 would hold the widget
  // back, so setFrame has to move the minimum and maximum along with the size.
  for (const QRectF& frame : {QRectF(0, 0, 300, 200), QRectF(40, 20, 492, 116)}) {
    fixed->setFrame(frame);
    EXPECT_EQ(fixed->frame(), frame);
    EXPECT_EQ(fixed->widget()->minimumSize(), frame.size().toSize());
    EXPECT_EQ(fixed->widget()->maximumSize(), frame.size().toSize());
  }
  auto resizable = Window::create(Window::kTitled | Window::kResizable);
  resizable->setFrame(QRectF(0, 0, 300, 200));
  EXPECT_NE(resizable->widget()->minimumSize(), resizable->widget()->maximumSize());
}

// A child window rides on its parent: the same offset after every move of
// the parent, its own moves kept, nothing once removed.
TEST(ChildWindows, AnAttachedChildFollowsItsParentKeepingItsOffset) {
  auto parent = Window::create(Window::kTitled | Window::kResizable);
  auto child = Window::create(Window::kBorderless);
  parent->setFrame(QRectF(100, 100, 800, 600));
  child->setFrame(QRectF(300, 150, 560, 106));
  parent->makeKeyAndOrderFront();
  parent->addChildWindow(child);
  EXPECT_EQ(child->parentWindow(), parent);
  EXPECT_EQ(parent->childWindows(), std::vector<std::shared_ptr<Window>>{child});
  EXPECT_TRUE(child->isVisible()) << "ordered in above its shown parent";

  // The parent moves by (50, -20), and so does the child: (300, 150) becomes (350, 130).
  parent->setFrame(QRectF(150, 80, 800, 600));
  EXPECT_EQ(child->frame(), QRectF(350, 130, 560, 106));
  child->setFrame(QRectF(400, 200, 560, 106));  // dragged inside the parent
  // The offset is taken from where the child was last put, not from when it was attached: a move
  // of (10, -20) takes (400, 200) to (410, 180).
  parent->setFrame(QRectF(160, 60, 800, 600));
  EXPECT_EQ(child->frame(), QRectF(410, 180, 560, 106));
  // The top edge stays at 60 + 600 = 0 + 660. Only the origin and height change, so the child must
  // not follow.
  parent->setFrame(QRectF(160, 0, 800, 660));  // taller, same top edge: not a move
  EXPECT_EQ(child->frame(), QRectF(410, 180, 560, 106));

  parent->addChildWindow(child);  // already its child: nothing changes
  EXPECT_EQ(parent->childWindows().size(), 1u);
  parent->removeChildWindow(child);
  EXPECT_EQ(child->parentWindow(), nullptr);
  // A child still attached would move 160 to the left, to x = 250.
  parent->setFrame(QRectF(0, 0, 800, 660));
  EXPECT_EQ(child->frame(), QRectF(410, 180, 560, 106)) << "a removed child floats where it is";
  child->close();
  parent->close();
}

TEST(ChildWindows, ChildrenStayOnScreenWhenTheParentGoesAway) {
  struct Row {
    const char* name;
    void (*away)(Window&);
  } rows[] = {
      {"miniaturised", [](Window& w) { w.miniaturize(); }},
      {"ordered out", [](Window& w) { w.orderOut(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parent = Window::create(Window::kTitled | Window::kMiniaturizable);
    auto child = Window::create(Window::kBorderless);
    parent->setFrame(QRectF(100, 100, 800, 600));
    child->setFrame(QRectF(200, 200, 560, 106));
    parent->makeKeyAndOrderFront();
    parent->addChildWindow(child);
    // Either way of leaving must detach the child before the parent disappears, or the child would
    // vanish with it.
    row.away(*parent);
    EXPECT_EQ(child->parentWindow(), nullptr) << "detached first";
    EXPECT_TRUE(parent->childWindows().empty());
    EXPECT_TRUE(child->isVisible());
    // Shows that the link is really gone: an attached child would have moved by (200, 200) to
    // (400, 400).
    parent->setFrame(QRectF(300, 300, 800, 600));
    EXPECT_EQ(child->frame(), QRectF(200, 200, 560, 106));
    child->close();
    parent->close();
  }
}

TEST(ChildWindows, AChildHasOneParentAndOutlivesIt) {
  auto first = Window::create(Window::kTitled);
  auto second = Window::create(Window::kTitled);
  auto child = Window::create(Window::kBorderless);
  first->addChildWindow(child);
  // Adding to a second parent takes the child away from the first, so no window is ever listed
  // under both.
  second->addChildWindow(child);
  EXPECT_EQ(child->parentWindow(), second);
  EXPECT_TRUE(first->childWindows().empty());
  EXPECT_FALSE(child->isVisible()) << "a parent that is not shown does not show its child";
  first->removeChildWindow(child);  // not its parent
  EXPECT_EQ(child->parentWindow(), second);
  // A window cannot become its own child; the call is ignored.
  child->addChildWindow(child);
  EXPECT_TRUE(child->childWindows().empty());
  // Drops the test's reference to the parent. The child's link must read as null afterwards, so it
  // neither keeps its parent alive nor dangles.
  second.reset();
  EXPECT_EQ(child->parentWindow(), nullptr);
}

// A page shown in a window and taken back into a panel, or into the next
// window, stays there when the first window goes (it may go later, from the
// main queue) or gets other content.
TEST(WindowContent, AContentViewTakenElsewhereStaysWhenItsOldWindowGoesOrChangesContent) {
  struct Row {
    const char* proves;
    bool intoAnotherWindow;
    bool oldWindowDestroyed;  // else it gets other content
  } rows[] = {
      {"back into a panel, then the window goes", false, true},
      {"into the next window, then the first goes", true, true},
      {"back into a panel, then the window shows something else", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The test holds the page itself, so neither window's end can destroy the controller.
    auto page = std::make_shared<ViewController>();
    auto first = Window::create(Window::kTitled | Window::kClosable | Window::kResizable);
    first->setContentViewController(page);
    QWidget panel;
    std::shared_ptr<Window> next;
    QWidget* holder = &panel;
    if (row.intoAnotherWindow) {
      next = Window::create(Window::kTitled | Window::kClosable | Window::kResizable);
      next->setContentViewController(page);
      holder = next->widget();
    } else {
      page->view()->setParent(&panel);
      // Qt hides a widget when its parent changes, so it must be shown again for the hidden check
      // below to mean anything.
      page->view()->show();
    }
    if (row.oldWindowDestroyed) {
      first.reset();
    } else {
      first->setContentViewController(std::make_shared<ViewController>());
    }
    EXPECT_EQ(page->view()->parentWidget(), holder);
    // isHidden is used because the panel itself is never shown, and isVisible would be false for
    // that reason alone.
    EXPECT_FALSE(page->view()->isHidden());
    if (next) next->close();
    // Before the panel goes, which would take the view with it.
    if (!row.intoAnotherWindow) page->view()->setParent(nullptr);
  }
}

}  // namespace
