/*
 * These tests drive the UI toolkit's classes directly and check what a caller can observe:
 * geometry, text layout, ownership and the order of callbacks. The geometry checks set bottom-left
 * rects against Qt's top-left ones. Lifetime checks keep a weak pointer, drop the strong ones and
 * ask whether the object has gone. Events are sent synchronously, so results can be read straight
 * after the call without running an event loop.
 */
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

using namespace platform::ui;

namespace {

// One row holds the same rect in both coordinate systems, so a single case checks the conversion
// in each direction.
struct FlipCase {
  const char* name;
  QRectF appKit;
  double containerHeight;
  QRectF qt;
};

class FlipTest : public testing::TestWithParam<FlipCase> {};

// The flipped y is container height minus y minus rect height: for the second row, 680 - 58 - 44 =
// 578. The formula is its own inverse, and x and size stay as they are.
TEST_P(FlipTest, ConvertsBottomLeftRectsBothWays) {
  const auto& c = GetParam();
  EXPECT_EQ(fromAppKitRect(c.appKit, c.containerHeight), c.qt);
  EXPECT_EQ(toAppKitRect(c.qt, c.containerHeight), c.appKit);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlipTest,
    testing::Values(FlipCase{"AtBottomLeftCorner", QRectF(0, 0, 10, 20), 100, QRectF(0, 80, 10, 20)},
                    FlipCase{"FiftyEightAboveBottom", QRectF(4, 58, 240, 44), 680, QRectF(4, 578, 240, 44)},
                    FlipCase{"FillsContainer", QRectF(0, 0, 50, 100), 100, QRectF(0, 0, 50, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UiGeometry, FrameOfAViewIsReadAndWrittenBottomLeft) {
  QWidget parent;
  parent.resize(200, 100);
  QWidget child(&parent);
  // In a parent 100 high, a bottom edge at 5 and a height of 20 put the Qt top at 100 - 5 - 20 =
  // 75.
  setAppKitFrame(&child, QRectF(10, 5, 30, 20));
  EXPECT_EQ(child.geometry(), QRect(10, 75, 30, 20));
  EXPECT_EQ(appKitFrame(&child), QRectF(10, 5, 30, 20));
}

TEST(UiGeometry, CentresOnTheMainScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRectF frame = centredOnMainScreen(QSizeF(300, 200));
  EXPECT_EQ(frame, QRectF((screen.width() - 300) / 2.0, (screen.height() - 200) / 2.0, 300, 200));
}

TEST(UiGeometry, PinnedViewFollowsItsSuperview) {
  QWidget parent;
  parent.resize(200, 100);
  QWidget child(&parent);
  pinToEdges(&child, &parent);
  // Shown before the second resize, because Qt holds back a hidden widget's resize event until it
  // is shown, and pinning has to see the new size.
  parent.show();
  parent.resize(400, 300);
  EXPECT_EQ(child.geometry(), QRect(0, 0, 400, 300));
  detachFromSuperview(&child);
  EXPECT_EQ(child.parentWidget(), nullptr);
}

TEST(UiTextField, TailTruncationKeepsOneLine) {
  TextField field;
  field.setFont(systemFont(12));
  field.setStringValue(QStringLiteral("一段很长很长很长很长很长很长很长很长的文字"));
  field.resize(60, 20);
  EXPECT_TRUE(field.isTruncated());
  EXPECT_EQ(field.lineCount(60), 1);
  field.resize(1000, 20);
  EXPECT_FALSE(field.isTruncated());
}

TEST(UiTextField, WrappingHonoursTheLineLimit) {
  TextField field;
  field.setFont(systemFont(14));
  field.setLineBreakMode(LineBreakMode::kCharWrapping);
  field.setMaximumNumberOfLines(2);
  // Forty copies of the character that oneLine measures below, so the text needs far more than two
  // lines at width 100 and the limit decides the height.
  field.setStringValue(QString(40, QChar(0x4F1A)));
  const double oneLine = TextField::textHeight(AttributedString(QStringLiteral("会"), systemFont(14), Qt::black), 100,
                                               LineBreakMode::kCharWrapping);
  EXPECT_EQ(field.lineCount(100), 2);
  EXPECT_DOUBLE_EQ(field.fittingHeight(100), 2 * oneLine);
  // Zero lifts the limit, so the same text now takes as many lines as it needs.
  field.setMaximumNumberOfLines(0);
  EXPECT_GT(field.lineCount(100), 2);
}

TEST(UiButton, ClickRunsTheActionOnce) {
  Button button;
  int calls = 0;
  button.setAction([&] { ++calls; });
  button.performClick();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

TEST(UiViewController, SheetIsAnOverlayOfThePresentersWindowUntilDismissed) {
  QWidget window;
  window.resize(800, 600);
  auto presenter = std::make_shared<ViewController>();
  presenter->view()->setParent(&window);
  auto sheet = std::make_shared<ViewController>();
  sheet->setPreferredContentSize(QSizeF(260, 180));
  presenter->presentViewControllerAsSheet(sheet);

  ASSERT_EQ(presenter->presentedViewControllers().size(), 1u);
  EXPECT_EQ(sheet->presentingViewController(), presenter.get());
  EXPECT_EQ(sheet->view()->window(), &window);
  // Centred across the 800 wide window: (800 - 260) / 2 = 270, with the top edge at 0.
  EXPECT_EQ(sheet->view()->geometry(), QRect(270, 0, 260, 180));

  // Dismissing drops the presenter's reference and the reset drops the test's own, so an expired
  // pointer shows that nothing else held the sheet.
  std::weak_ptr<ViewController> weak = sheet;
  sheet->dismissController();
  sheet.reset();
  EXPECT_TRUE(presenter->presentedViewControllers().empty());
  EXPECT_TRUE(weak.expired());
}

TEST(UiViewController, ChildrenAreHeldByTheirParent) {
  auto parent = std::make_shared<ViewController>();
  auto child = std::make_shared<ViewController>();
  parent->addChildViewController(child);
  EXPECT_EQ(child->parentViewController(), parent.get());
  child->removeFromParentViewController();
  EXPECT_TRUE(parent->childViewControllers().empty());
  child->removeFromParentViewController();  // no parent: nothing
}

TEST(UiWindow, OrderedInWindowKeepsItselfAliveUntilOrderedOut) {
  auto content = std::make_shared<ViewController>();
  std::weak_ptr<Window> weak;
  {
    // The strong pointer ends with this block; from then on the window lives by its entry in the
    // list of ordered-in windows.
    auto window = Window::create(Window::kHUDWindow);
    window->setContentViewController(content);
    window->setLevel(22);
    window->setFrame(QRectF(100, 100, 260, 180));
    window->makeKeyAndOrderFront();
    weak = window;
  }
  auto window = weak.lock();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->frame(), QRectF(100, 100, 260, 180));
  // The style mask lacks the titled bit, hence no frame; level 22 is above the normal level 0,
  // hence the stay-on-top hint.
  EXPECT_TRUE(window->widget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->widget()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(content->view()->size(), QSize(260, 180));
  window->orderOut();
  window.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace

namespace {

// The zone spans x from 60 to 100. Entering the view at 10 and moving to 30 report nothing; 70
// gives enter and then move, 80 a move, 50 an exit, and 90 enters again.
TEST(UiTrackingArea, AZoneSmallerThanItsViewIsEnteredAndLeftByThePointersMoves) {
  QWidget view;
  view.resize(100, 40);
  platform::ui::TrackingArea area(&view, QRectF(60, 0, 40, 40));
  std::vector<std::string> seen;
  area.setOnEnter([&] { seen.push_back("enter"); });
  area.setOnExit([&] { seen.push_back("exit"); });
  area.setOnMove([&](const QPointF& at) { seen.push_back("move " + std::to_string(int(at.x()))); });
  auto moveTo = [&](double x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 20), view.mapToGlobal(QPointF(x, 20)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
  };
  QEnterEvent enter(QPointF(10, 20), QPointF(10, 20), view.mapToGlobal(QPointF(10, 20)));
  QApplication::sendEvent(&view, &enter);
  moveTo(30);
  moveTo(70);
  moveTo(80);
  moveTo(50);
  moveTo(90);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, &leave);
  // The pointer already counts as outside after the first leave, so this second one must not add
  // another exit.
  QApplication::sendEvent(&view, &leave);
  EXPECT_EQ(seen, (std::vector<std::string>{"enter", "move 70", "move 80", "exit", "enter", "move 90", "exit"}));
}

TEST(UiFonts, OneLineWidthGrowsWithTheTextAndTheSize) {
  const QFont twelve = platform::ui::systemFont(12);
  const QFont twentyFour = platform::ui::systemFont(24);
  EXPECT_EQ(platform::ui::textWidth(QString(), twelve), 0);
  const double number = platform::ui::textWidth(QStringLiteral("123 456 789"), twelve);
  EXPECT_GT(number, platform::ui::textWidth(QStringLiteral("123 456"), twelve));
  // Doubling the font size should about double the width; the tolerance of 2 leaves room for glyph
  // widths that do not scale exactly.
  EXPECT_NEAR(platform::ui::textWidth(QStringLiteral("123 456 789"), twentyFour), 2 * number, 2);
  EXPECT_GT(platform::ui::textWidth(QStringLiteral("正在说话：张三"), twelve), 0);
}

}  // namespace
