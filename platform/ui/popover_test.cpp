#include "platform/ui/popover.h"

#include "platform/ui/box.h"
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <memory>

using namespace platform::ui;

namespace {

TEST(PopoverEdgeTest, EachEdgeOfTheBottomLeftGeometryHasOneSideOnScreen) {
  struct Row {
    RectEdge edge;
    ScreenSide side;
  };
  for (const Row& row : {Row{RectEdge::kMaxY, ScreenSide::kAbove}, Row{RectEdge::kMinY, ScreenSide::kBelow},
                         Row{RectEdge::kMinX, ScreenSide::kLeft}, Row{RectEdge::kMaxX, ScreenSide::kRight}}) {
    EXPECT_EQ(screenSideForEdge(row.edge), row.side);
  }
}

// An anchor view in a window at a chosen place of the screen, and a popover
// of 100 x 50.
class PopoverTest : public testing::Test {
 public:
  void SetUp() override { screen_ = QGuiApplication::primaryScreen()->availableGeometry(); }
  void TearDown() override {
    if (popover_) popover_->close();
    popover_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
  }
  QWidget* anchorAt(int y) {
    window_.setGeometry(screen_.left() + 200, screen_.top() + y, 300, 200);
    window_.show();
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(100, 0, 40, 20);
    anchor_->show();
    return anchor_;
  }
  std::shared_ptr<Popover> makePopover() {
    auto popover = std::make_shared<Popover>();
    auto* content = new QWidget;
    content->resize(100, 50);
    popover->setContentView(content);
    popover->setContentSize(QSizeF(100, 50));
    return popover;
  }
  QRect anchorOnScreen() const { return QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()); }

  QRect screen_;
  QWidget window_;
  QWidget* anchor_ = nullptr;
  std::shared_ptr<Popover> popover_;
};

TEST_F(PopoverTest, PlacedAgainstThePreferredEdgeOrTheOtherOneWhenTheScreenEndsFirst) {
  struct Row {
    const char* name;
    int windowY;
    RectEdge edge;
    bool above;
  };
  const int bottomRoom = screen_.height() - 40;
  for (const Row& row : {Row{"MaxYGoesAbove", 300, RectEdge::kMaxY, true},
                         Row{"MinYGoesBelow", 300, RectEdge::kMinY, false},
                         Row{"MaxYWithoutRoomAboveGoesBelow", 10, RectEdge::kMaxY, false},
                         Row{"MinYWithoutRoomBelowGoesAbove", bottomRoom, RectEdge::kMinY, true}}) {
    SCOPED_TRACE(row.name);
    QWidget* view = anchorAt(row.windowY);
    popover_ = makePopover();
    popover_->showRelativeToRect(QRectF(), view, row.edge);
    ASSERT_TRUE(popover_->isShown());
    const QRect placed = popover_->window()->geometry();
    const QRect anchor = anchorOnScreen();
    EXPECT_EQ(placed.size(), QSize(100, 50));
    EXPECT_EQ(placed.center().x(), anchor.center().x());
    if (row.above) {
      EXPECT_EQ(placed.bottom() + 1, anchor.top());
    } else {
      EXPECT_EQ(placed.top(), anchor.bottom() + 1);
    }
    popover_->close();
    delete anchor_;
  }
}

TEST_F(PopoverTest, ARectInBottomLeftCoordinatesAnchorsThatPartOfTheView) {
  QWidget* view = anchorAt(300);
  popover_ = makePopover();
  // The bottom half of the 40 x 20 view, as the AppKit-shaped code gives it.
  popover_->showRelativeToRect(QRectF(0, 0, 40, 10), view, RectEdge::kMaxY);
  EXPECT_EQ(popover_->window()->geometry().bottom() + 1, anchorOnScreen().top() + 10);
}

TEST_F(PopoverTest, AShownPopoverOutlivesItsOwnersReferenceUntilItCloses) {
  QWidget* view = anchorAt(300);
  auto popover = makePopover();
  int closes = 0;
  popover->setOnDidClose([&] { ++closes; });
  popover->setBehavior(Popover::Behavior::kTransient);
  std::weak_ptr<Popover> weak = popover;
  popover->showRelativeToRect(QRectF(), view, RectEdge::kMaxY);
  EXPECT_TRUE(popover->window()->windowFlags().testFlag(Qt::Popup)) << "a click outside closes it";
  popover.reset();
  ASSERT_FALSE(weak.expired());
  // Closed as Qt closes a popup on a click outside it.
  weak.lock()->window()->close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(weak.lock()->isShown());
  weak.lock()->close();
  EXPECT_EQ(closes, 1) << "one report per close";
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(weak.expired());
}

TEST_F(PopoverTest, ShowingTwiceOrWithoutAViewDoesNothing) {
  auto popover = makePopover();
  popover->showRelativeToRect(QRectF(), nullptr, RectEdge::kMaxY);
  EXPECT_FALSE(popover->isShown());
  QWidget* view = anchorAt(300);
  popover->showRelativeToRect(QRectF(), view, RectEdge::kMaxY);
  const QRect first = popover->window()->geometry();
  popover->showRelativeToRect(QRectF(), view, RectEdge::kMinY);
  EXPECT_EQ(popover->window()->geometry(), first);
  popover_ = popover;
}

void sendMouse(QWidget* target, QEvent::Type type) {
  const QPointF at(5, 5);
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

TEST(BoxDoubleClickTest, OnlyTheSecondPressOfADoubleClickRunsTheHandler) {
  Box box;
  box.resize(50, 50);
  int doubles = 0;
  box.setOnDoubleClick([&] { ++doubles; });
  sendMouse(&box, QEvent::MouseButtonPress);
  sendMouse(&box, QEvent::MouseButtonRelease);
  EXPECT_EQ(doubles, 0);
  sendMouse(&box, QEvent::MouseButtonDblClick);
  sendMouse(&box, QEvent::MouseButtonRelease);
  EXPECT_EQ(doubles, 1);
}

TEST(BoxDoubleClickTest, WithAClickHandlerTooEachReleaseStillClicks) {
  Box box;
  box.resize(50, 50);
  int clicks = 0;
  int doubles = 0;
  box.setOnClick([&] { ++clicks; });
  box.setOnDoubleClick([&] { ++doubles; });
  sendMouse(&box, QEvent::MouseButtonPress);
  sendMouse(&box, QEvent::MouseButtonRelease);
  sendMouse(&box, QEvent::MouseButtonDblClick);
  sendMouse(&box, QEvent::MouseButtonRelease);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(doubles, 1);
}

TEST(CursorTest, AViewShowsTheShapeLastSetOnIt) {
  QWidget view;
  EXPECT_EQ(cursorOf(&view), Cursor::kArrow);
  setCursor(&view, Cursor::kPointingHand);
  EXPECT_EQ(cursorOf(&view), Cursor::kPointingHand);
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
  setCursor(&view, Cursor::kArrow);
  EXPECT_EQ(cursorOf(&view), Cursor::kArrow);
}

}  // namespace
