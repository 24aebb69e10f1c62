/*
 * Opens one window on a real X display and judges it from outside: by the geometry X reports, by
 * screenshot pixels and by looking the window up under its title. The single test is one long run
 * whose sections depend on their order, since each starts from the title, size and recorded calls
 * the previous one left. The fixture holds the display, the window and the X id through which the
 * helpers ask about it. After an action the test polls for the expected change, then pumps events
 * for a quiet period before it measures.
 */
#include "app/ui/window_chrome/qvim_right_window.h"
#include "app/ui/window_chrome/xcb/window_xcb_test_main.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvim_right_window_xcb_test {
namespace {

using testsupport::XvfbDisplay;

// Also the wait before checking that nothing happened, as with a refused resize, where there is no
// change to poll for.
constexpr int kQuietMs = 500;
// Its grey value is about 114, dark enough for titleInk to take it for ink, so that scan must stay
// within the rows of the bar.
const QRgb kPageColour = qRgb(0x3A, 0x7B, 0xD5);

// A page that paints itself in one colour, so the screen shows where it is.
class ColouredPage : public platform::ui::ViewController {
 protected:
  QWidget* loadView() override {
    auto* view = new platform::ui::Box;
    view->setFillColor(QColor(kPageColour));
    return view;
  }
};

// Where the non-white pixels of the title bar lie, left of the buttons.
struct Ink {
  int left = -1;
  int right = -1;
  // Dividing by 2.0 keeps the half pixel: ink from 700 to 739 has its centre at 719.5.
  double centre() const { return (left + right) / 2.0; }
};

class QvIMRightWindowXcbTest : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the body can use display_ without a null
  // check. TearDown still runs, with window_ empty.
  void SetUp() override {
    display_ = windowTestDisplay();
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool, wmctrl or xwd is missing";
  }
  void TearDown() override {
    // The window is released first, so that events and main-queue blocks left by its release run
    // here and not during a later test.
    window_.reset();
    runFor(50);
  }

  // A window that cannot be measured yields an all-zero geometry, so a polling condition such as
  // width == 360 is simply false and is tried again.
  XvfbDisplay::Geometry geometry() const { return display_->geometry(id_).value_or(XvfbDisplay::Geometry{}); }
  static std::string outputPath(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR) / "right_window";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  QImage shot(const std::string& name) const {
    const std::string path = outputPath(name);
    EXPECT_TRUE(display_->screenshot(path));
    return QImage(QString::fromStdString(path));
  }
  // The title's ink in the bar of the window at `g`, between the window's
  // left edge and the combine button.
  static Ink titleInk(const QImage& image, const XvfbDisplay::Geometry& g) {
    Ink ink;
    // Two buttons and three insets. The combine button's left edge is two insets and two sizes
    // from the right, and the third inset keeps the scan clear of it.
    const int buttons = 2 * (QvIMRightWindow::kButtonInset + QvIMRightWindow::kButtonSize) + QvIMRightWindow::kButtonInset;
    for (int x = g.x; x < g.x + g.width - buttons; ++x) {
      for (int y = g.y; y < g.y + QvIMRightWindow::kTitleBarHeight; ++y) {
        // Pixels lighter than 200 count as background, which drops the palest edges of smoothed
        // glyphs. Columns are scanned left to right, so the first hit fixes left and the last one
        // leaves right.
        if (qGray(image.pixel(x, y)) > 200) continue;
        if (ink.left < 0) ink.left = x;
        ink.right = x;
      }
    }
    return ink;
  }
  // Every pixel of the bar's top and bottom rows and of its two ends is white.
  static bool barIsWhite(const QImage& image, const XvfbDisplay::Geometry& g) {
    for (int x = g.x; x < g.x + g.width; ++x) {
      for (int y : {g.y, g.y + 1, g.y + QvIMRightWindow::kTitleBarHeight - 1}) {
        if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
      }
    }
    for (int y = g.y; y < g.y + QvIMRightWindow::kTitleBarHeight; ++y) {
      for (int x : {g.x + 1, g.x + 20}) {
        if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
      }
    }
    return true;
  }
  void setTitle(const QString& title) {
    window_->setTitle(title);
    // The lookup must return the same id as before, so this also checks that a new title does not
    // replace the X window.
    ASSERT_TRUE(testsupport::waitUntil([&] { return display_->findWindow(title.toStdString()) == id_; }));
    runFor(kQuietMs);
  }

  XvfbDisplay* display_ = nullptr;
  std::shared_ptr<QvIMRightWindow> window_;
  // Zero until a lookup by title succeeds. It is read again after the window has been hidden and
  // shown.
  uint32_t id_ = 0;
};

TEST_F(QvIMRightWindowXcbTest, HasNoStandardButtonsKeepsItsMinimumAndItsWhiteCentredTitleBarUnderOpenbox) {
  // As the root controller opens one: 360 x 540 centred horizontally on the
  // main screen, main height / 2 - 350 from its bottom, never below 360 x 480.
  window_ = QvIMRightWindow::create();
  std::vector<std::string> calls;
  // The blocks only record their names, so when the window hides after a close, the hiding is not
  // done by this block.
  window_->setCloseBlock([&] { calls.push_back("close"); });
  window_->setCombineBlock([&] { calls.push_back("combine"); });
  window_->setTitle(QStringLiteral("成员·3"));
  window_->setContentViewController(std::make_shared<ColouredPage>());
  const QRectF screen = platform::ui::mainScreenFrame();
  // The y here counts from the bottom of the screen: with a height of 900 it is 450 - 350 = 100.
  window_->setFrame(QRectF(screen.x() + (screen.width() - 360) / 2, screen.height() / 2 - 350, 360, 540));
  window_->setMinSize(QSizeF(360, 480));
  window_->orderFront();
  ASSERT_TRUE(testsupport::waitUntil([&] {
    // The id must be stored before geometry() is asked, because geometry() reads id_.
    id_ = display_->findWindow("成员·3");
    return id_ != 0 && geometry().width == 360;
  })) << "the window manager shows the window";
  runFor(kQuietMs);
  const XvfbDisplay::Geometry opened = geometry();
  // X counts from the top, so y becomes 900 - 100 - 540 = 260, and x is (1440 - 360) / 2 = 540.
  EXPECT_EQ(opened, (XvfbDisplay::Geometry{540, 900 - (450 - 350) - 540, 360, 540}));

  {
    SCOPED_TRACE("no standard buttons: the manager draws no frame at all");
    const std::string extents =
        testsupport::programOutput({"xprop", "-id", std::to_string(id_), "_NET_FRAME_EXTENTS"});
    EXPECT_NE(extents.find("= 0, 0, 0, 0"), std::string::npos) << extents;
    const QImage image = shot("opened.png");
    // Fatal on a mismatch, because the pixel positions below assume the whole 1440 x 900 screen
    // was captured.
    ASSERT_EQ(image.size(), QSize(1440, 900));
    EXPECT_EQ(image.pixel(opened.x + 180, opened.y - 2), qRgb(0, 0, 0)) << "bare root right above the window";
    EXPECT_TRUE(barIsWhite(image, opened));
    EXPECT_EQ(image.pixel(opened.x + 180, opened.y + 300), kPageColour) << "the page under the bar";
    // The first row below the bar already has the page's colour, so there is no gap or border
    // between them.
    EXPECT_EQ(image.pixel(opened.x + 180, opened.y + QvIMRightWindow::kTitleBarHeight), kPageColour);
    const Ink ink = titleInk(image, opened);
    ASSERT_GE(ink.left, 0) << "the title is drawn";
    EXPECT_NEAR(ink.centre(), opened.x + 180, 3);
  }

  int firstInkWidth = 0;
  {
    SCOPED_TRACE("a title change keeps the bar white and the title centred");
    const QImage before = shot("before_title_change.png");
    firstInkWidth = titleInk(before, opened).right - titleInk(before, opened).left;
    setTitle(QStringLiteral("成员·12800"));
    const QImage image = shot("title_changed.png");
    EXPECT_TRUE(barIsWhite(image, opened));
    const Ink ink = titleInk(image, opened);
    ASSERT_GE(ink.left, 0);
    EXPECT_GT(ink.right - ink.left, firstInkWidth) << "the new, longer title shows";
    EXPECT_NEAR(ink.centre(), opened.x + 180, 3);
  }

  {
    SCOPED_TRACE("sizes below 360 x 480 are refused, by a program and by the corner grip");
    // The height falls from 540 to 480, which shows the request was acted on and clamped to the
    // minimum, not ignored.
    testsupport::programOutput({"xdotool", "windowsize", std::to_string(id_), "200", "200"});
    runFor(kQuietMs);
    EXPECT_EQ(geometry().width, 360);
    EXPECT_EQ(geometry().height, 480);
    const XvfbDisplay::Geometry g = geometry();
    // Two pixels inside the corner, since without a frame the grip has to lie within the window
    // itself.
    const int cornerX = g.x + g.width - 2;
    const int cornerY = g.y + g.height - 2;
    ASSERT_TRUE(display_->drag(cornerX, cornerY, cornerX - 150, cornerY - 150));
    runFor(kQuietMs);
    EXPECT_EQ(geometry().width, 360);
    EXPECT_EQ(geometry().height, 480);
    // The refused drag left the size alone, so the same corner is still valid. From 360 x 480 this
    // drag gives 440 x 540.
    ASSERT_TRUE(display_->drag(cornerX, cornerY, cornerX + 80, cornerY + 60));
    ASSERT_TRUE(testsupport::waitUntil([&] { return geometry().width == 440; })) << "the grip does resize";
    runFor(kQuietMs);
    const XvfbDisplay::Geometry grown = geometry();
    EXPECT_EQ(grown.height, 540);
    const QImage image = shot("grown.png");
    EXPECT_TRUE(barIsWhite(image, grown));
    EXPECT_EQ(image.pixel(grown.x + grown.width - 10, grown.y + grown.height - 10), kPageColour)
        << "the page fills the larger content";
    EXPECT_NEAR(titleInk(image, grown).centre(), grown.x + grown.width / 2.0, 3);
  }

  {
    SCOPED_TRACE("the two buttons of the bar");
    const XvfbDisplay::Geometry g = geometry();
    const int y = g.y + QvIMRightWindow::kTitleBarHeight / 2;
    // Both clicks aim at button centres: close is one inset and half a button from the right edge,
    // combine one inset and one button further left.
    const int closeX = g.x + g.width - QvIMRightWindow::kButtonInset - QvIMRightWindow::kButtonSize / 2;
    const int combineX = closeX - QvIMRightWindow::kButtonInset - QvIMRightWindow::kButtonSize;
    ASSERT_TRUE(display_->click(combineX, y));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !calls.empty(); }));
    // The quiet period gives an unwanted second call time to arrive before the list is compared
    // exactly.
    runFor(kQuietMs);
    EXPECT_EQ(calls, (std::vector<std::string>{"combine"}));
    EXPECT_EQ(display_->findWindow("成员·12800"), id_) << "combine leaves the window to its handler";
    ASSERT_TRUE(display_->click(closeX, y));
    ASSERT_TRUE(testsupport::waitUntil([&] { return display_->findWindow("成员·12800") == 0; }))
        << "close hides the window";
    EXPECT_EQ(calls, (std::vector<std::string>{"combine", "close"}));

    // The manager's close request, with no button of its own to press.
    window_->orderFront();
    ASSERT_TRUE(testsupport::waitUntil([&] { return display_->findWindow("成员·12800") != 0; }));
    // The window was hidden and shown again, so its id is looked up afresh instead of relying on
    // the old one.
    id_ = display_->findWindow("成员·12800");
    runFor(kQuietMs);
    ASSERT_TRUE(display_->requestClose(id_));
    // The third entry after "combine" and "close": a request from the manager runs the same block
    // as the button.
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls.back(), "close");
    EXPECT_TRUE(testsupport::waitUntil([&] { return display_->findWindow("成员·12800") == 0; }));
  }
}

}  // namespace
}  // namespace qvim_right_window_xcb_test
