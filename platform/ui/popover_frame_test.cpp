/*
 * Checks how popovers are placed, shaped, coloured, closed and kept alive, and how a stack view
 * divides its height. The popover tests share a fixture that shows a real window with a small
 * anchor, then compare window geometry and mask points against worked pixel values. Releases and
 * deferred deletions are flushed by hand, as no event loop runs between the steps. The stack view
 * tests need no window on screen and compare slots and view geometry directly.
 */
#include "platform/ui/box.h"
#include "platform/ui/popover.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

using namespace platform::ui;

namespace popover_frame_test {
namespace {

// Counts what a popover does to the controller it shows.
class RecordingController final : public ViewController {
 public:
  int loads = 0;
  int appearances = 0;
  void viewDidAppear() override { ++appearances; }

 protected:
  QWidget* loadView() override {
    ++loads;
    auto* view = new QWidget;
    // Differs from every size the tests ask for, so a matching size later shows that the popover
    // resized the view.
    view->resize(10, 10);
    return view;
  }
};

// An anchor of 40 x 20 in a window well inside the screen.
class PopoverFrameTest : public testing::Test {
 public:
  void SetUp() override {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The 300 pixels above leave room for a popover on the anchor's upper side, so the preferred
    // side is not swapped for lack of space there.
    window_.setGeometry(screen.left() + 200, screen.top() + 300, 300, 200);
    window_.show();
    // The window owns the anchor, so the fixture does not delete it.
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(100, 0, 40, 20);
    anchor_->show();
  }
  void TearDown() override {
    // A shown popover holds itself, so dropping popover_ alone would leave it open into the next
    // test.
    if (popover_) popover_->close();
    popover_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
  }
  std::shared_ptr<Popover> withController(const std::shared_ptr<ViewController>& controller, QSizeF size) {
    auto popover = std::make_shared<Popover>();
    popover->setContentViewController(controller);
    // The controller's view is not loaded yet; the size is stored and reaches the view when the
    // popover shows.
    popover->setContentSize(size);
    return popover;
  }
  QRect anchorOnScreen() const { return QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()); }

  QWidget window_;
  QWidget* anchor_ = nullptr;
  std::shared_ptr<Popover> popover_;
};

TEST_F(PopoverFrameTest, AControllerIsLoadedWhenShownAppearsOnceAndKeepsItsViewAfterThePopoverGoes) {
  auto controller = std::make_shared<RecordingController>();
  std::weak_ptr<Popover> weak;
  {
    // The scope drops the only outside reference, leaving the popover's hold on itself as the one
    // thing keeping it alive.
    auto popover = withController(controller, QSizeF(120, 60));
    EXPECT_EQ(controller->loads, 0) << "nothing loads before the popover shows";
    popover->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
    weak = popover;
  }
  ASSERT_FALSE(weak.expired()) << "a shown popover holds itself and its controller";
  EXPECT_EQ(controller->loads, 1);
  EXPECT_EQ(controller->appearances, 1);
  EXPECT_EQ(controller->view()->size(), QSize(120, 60));
  EXPECT_EQ(controller->view()->parentWidget(), weak.lock()->frameView());
  weak.lock()->close();
  // The order matters: the first call runs the queued release that destroys the popover, whose
  // destructor posts the window's deferred deletion, and the second call carries that out.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(weak.expired());
  ASSERT_TRUE(controller->isViewLoaded()) << "the view is the controller's, not the closed window's";
  // A second presentation in a new popover reuses the loaded view.
  popover_ = withController(controller, QSizeF(120, 60));
  popover_->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
  EXPECT_EQ(controller->loads, 1);
  // The second appearance comes with no further load, so the view survived the deletion of the
  // first window.
  EXPECT_EQ(controller->appearances, 2);
  EXPECT_EQ(controller->view()->parentWidget(), popover_->frameView());
}

TEST_F(PopoverFrameTest, ResizingAShownPopoverKeepsItAgainstItsAnchor) {
  auto controller = std::make_shared<RecordingController>();
  popover_ = withController(controller, QSizeF(137, 80));
  popover_->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
  // The anchor's middle is 200 + 100 + 20 = 320 from the screen's left edge. A frame 447 wide
  // starts at about 96, so it stays centred without being pushed sideways on a screen at least 544
  // wide.
  popover_->setContentSize(QSizeF(447, 112));
  const QRect placed = popover_->window()->geometry();
  EXPECT_EQ(placed.size(), QSize(447, 112));
  EXPECT_EQ(controller->view()->size(), QSize(447, 112));
  // QRect::bottom is the last row inside the rect, so one more is the row where a touching popover
  // starts.
  EXPECT_EQ(placed.top(), anchorOnScreen().bottom() + 1);
  // Halving an odd width and rounding to pixels can move the centre by one.
  EXPECT_NEAR(placed.center().x(), anchorOnScreen().center().x(), 1);
}

TEST_F(PopoverFrameTest, TheArrowWidensTheFrameOnTheAnchorsSideAndPointsAtItsMiddle) {
  struct Row {
    const char* name;
    RectEdge edge;
    bool hideAnchor;
    QSize frame;
    QPoint contentAt;
    QPoint tip;  // in the frame, a point inside the arrow's shape near its tip
  };
  // 100 x 50 content; the anchor's middle is the frame's middle here.
  for (const Row& row : {Row{"BelowArrowOnTop", RectEdge::kMinY, false, {100, 63}, {0, 13}, {50, 3}},
                         Row{"AboveArrowAtTheBottom", RectEdge::kMaxY, false, {100, 63}, {0, 0}, {50, 59}},
                         Row{"RightArrowOnTheLeft", RectEdge::kMaxX, false, {113, 50}, {13, 0}, {3, 25}},
                         Row{"HiddenAnchorNoArrow", RectEdge::kMinY, true, {100, 50}, {0, 0}, {}}}) {
    SCOPED_TRACE(row.name);
    auto popover = withController(std::make_shared<RecordingController>(), QSizeF(100, 50));
    // The arrow needs both settings: asked for here, and not suppressed by the hidden anchor on
    // the next line.
    popover->setDrawsAnchorArrow(true);
    popover->setShouldHideAnchor(row.hideAnchor);
    popover->showRelativeToRect(QRectF(), anchor_, row.edge);
    QWidget* frame = popover->frameView();
    ASSERT_NE(frame, nullptr);
    // The arrow's 13 pixels go on the height above and below (50 + 13 = 63) and on the width at
    // the side (100 + 13 = 113).
    EXPECT_EQ(frame->size(), row.frame);
    EXPECT_EQ(popover->contentView()->pos(), row.contentAt);
    if (row.hideAnchor) {
      // Plain square content without an arrow gives an empty shape, for which place clears the
      // mask.
      EXPECT_TRUE(frame->mask().isEmpty());
    } else {
      // Three pixels in from the tip, the arrow reaches 15 * 3 / 13, about 3.5 pixels to each
      // side, so a point on its axis is well inside.
      EXPECT_TRUE(frame->mask().contains(row.tip)) << "the tip belongs to the shape";
      // Beside the tip, on the arrow's side, the frame is cut away.
      const QPoint beside = row.contentAt.y() == 13 || row.tip.y() > 50 ? QPoint(3, row.tip.y()) : QPoint(row.tip.x(), 3);
      EXPECT_FALSE(frame->mask().contains(beside));
      // One pixel into the content's corner tells the square body from the arrow strip next to it.
      EXPECT_TRUE(frame->mask().contains(row.contentAt + QPoint(1, 1)));
    }
    popover->close();
  }
}

TEST_F(PopoverFrameTest, AppearancesPaintTheFrameAndItsText) {
  struct Row {
    const char* name;
    Popover::Appearance appearance;
    QColor frame;
    QColor text;
  };
  for (const Row& row : {Row{"VibrantLight", Popover::Appearance::kVibrantLight, Qt::white, Qt::black},
                         Row{"Dark", Popover::Appearance::kDark, QColor(0x28, 0x29, 0x2a), Qt::white}}) {
    SCOPED_TRACE(row.name);
    auto popover = withController(std::make_shared<RecordingController>(), QSizeF(100, 50));
    popover->setAppearance(row.appearance);
    popover->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
    EXPECT_EQ(popover->frameView()->fillColor(), row.frame);
    // The palette is set on the window; the content takes the text colour from it as a child
    // widget.
    EXPECT_EQ(popover->contentView()->palette().color(QPalette::WindowText), row.text);
    popover->close();
  }
  // A popover on the stack works here because it is never shown; showing needs a shared owner.
  Popover light;
  light.setLightAppearance(true);
  EXPECT_EQ(light.appearance(), Popover::Appearance::kVibrantLight);
  light.setLightAppearance(false);
  EXPECT_EQ(light.appearance(), Popover::Appearance::kSystem);
}

TEST_F(PopoverFrameTest, AnApplicationDefinedPopoverIsNoPopupStaysAboveItsWindowAndTakesNoFocus) {
  popover_ = withController(std::make_shared<RecordingController>(), QSizeF(240, 36));
  popover_->setBehavior(Popover::Behavior::kApplicationDefined);
  popover_->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
  QWidget* window = popover_->window();
  // A tool window does not get Qt's closing of popups, so it stays until close is called.
  EXPECT_EQ(window->windowType(), Qt::Tool) << "Qt closes popups on a click outside them";
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(window->windowHandle()->transientParent(), window_.windowHandle());
  // A click on the anchor's window leaves it open.
  window_.activateWindow();
  // Delivers whatever the activation posted before the popover's state is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(popover_->isShown());
  EXPECT_TRUE(window->isVisible());
}

// A rounded panel of its own as the content.
class RoundedController final : public ViewController {
 protected:
  QWidget* loadView() override {
    auto* panel = new Box;
    panel->setFillColor(QColor(0x28, 0x29, 0x2a));
    // The frame copies the rounding only when the content is a Box that has a positive radius and
    // also clips to its bounds.
    panel->setCornerRadius(4);
    panel->setClipsToBounds(true);
    panel->resize(96, 112);
    return panel;
  }
};

TEST_F(PopoverFrameTest, WithoutAnArrowTheFrameTakesTheRoundedShapeItsContentClipsTo) {
  popover_ = withController(std::make_shared<RoundedController>(), QSizeF(96, 112));
  popover_->setShouldHideAnchor(true);
  popover_->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
  const QRegion shape = popover_->frameView()->mask();
  // The last pixels of a 96 x 112 frame are at 95 and 111, so these are the outermost pixels of
  // its four corners.
  for (const QPoint corner : {QPoint(0, 0), QPoint(95, 0), QPoint(0, 111), QPoint(95, 111)}) {
    EXPECT_FALSE(shape.contains(corner)) << "no frame colour in the corner " << corner.x() << "," << corner.y();
  }
  EXPECT_TRUE(shape.contains(QPoint(48, 56)));
  // With a radius of 4, the corner's curve ends at x 4 and the straight top edge begins.
  EXPECT_TRUE(shape.contains(QPoint(4, 0))) << "only the corners are cut";
  // Resized while shown, the shape follows.
  popover_->setContentSize(QSizeF(137, 80));
  const QRegion resized = popover_->frameView()->mask();
  EXPECT_FALSE(resized.contains(QPoint(136, 79)));
  // The right corner's curve starts at 137 - 4 = 133, so 130 is still on the straight bottom edge.
  EXPECT_TRUE(resized.contains(QPoint(130, 79)));
  // An x of 100 lies outside the earlier 96-wide shape, so this fails if the old mask is kept.
  EXPECT_TRUE(resized.contains(QPoint(100, 40)));
}

TEST_F(PopoverFrameTest, EachCloseIsReportedOnceWhicheverWayItCame) {
  struct Row {
    const char* name;
    bool byQt;  // as Qt closes a popup on a click outside it
  };
  for (const Row& row : {Row{"ClosedByItsOwner", false}, Row{"ClosedByQt", true}}) {
    SCOPED_TRACE(row.name);
    auto popover = withController(std::make_shared<RecordingController>(), QSizeF(100, 50));
    // Transient popovers open as Qt popups, the kind that Qt itself closes.
    popover->setBehavior(Popover::Behavior::kTransient);
    int closes = 0;
    popover->setOnDidClose([&] { ++closes; });
    popover->showRelativeToRect(QRectF(), anchor_, RectEdge::kMinY);
    if (row.byQt) {
      // Closing the widget bypasses Popover::close; the report comes through the window's hide
      // event alone.
      popover->window()->close();
    } else {
      popover->close();
    }
    // In the owner's case both the hide event and close itself reach windowClosed, yet just one
    // report gets out.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(popover->isShown());
    popover->close();
    EXPECT_EQ(closes, 1) << "a second close finds nothing open";
  }
}

// --- Stack view ---

QWidget* fixedRow(StackView& stack, int height, int width = -1) {
  auto* row = new QWidget;
  row->setFixedHeight(height);
  // The default of -1 leaves the width free, so the row takes the full width of its slot.
  if (width >= 0) row->setFixedWidth(width);
  stack.addArrangedSubview(row);
  return row;
}

TEST(StackViewTest, ProportionalSlotsTileTheStackAndFixedRowsKeepTheirHeightInTheirMiddle) {
  struct Row {
    const char* name;
    int stackHeight;
    std::vector<int> heights;
    std::vector<QRect> slotRects;
    // A top is the slot's top plus half the height left over: in the mixed case 0 + (40 - 20) / 2
    // = 10 and 40 + (80 - 40) / 2 = 60.
    std::vector<int> tops;
  };
  for (const Row& row : {
           // Rows of 28 in 32 per row: 2 points above and below each.
           Row{"MoreMenuThreeRows", 96, {28, 28, 28}, {{0, 0, 137, 32}, {0, 32, 137, 32}, {0, 64, 137, 32}}, {2, 34, 66}},
           // Exactly filled.
           Row{"CheckMenuTwoRows", 72, {36, 36}, {{0, 0, 137, 36}, {0, 36, 137, 36}}, {0, 36}},
           // Shares in proportion to the heights.
           Row{"MixedHeights", 120, {20, 40}, {{0, 0, 137, 40}, {0, 40, 137, 80}}, {10, 60}},
       }) {
    SCOPED_TRACE(row.name);
    StackView stack;
    stack.setDistribution(StackView::Distribution::kFillProportionally);
    stack.resize(137, row.stackHeight);
    std::vector<QWidget*> views;
    for (int h : row.heights) views.push_back(fixedRow(stack, h));
    for (size_t i = 0; i < views.size(); ++i) {
      // Slots come from each row's share of the total height: rows of 20 and 40 in a stack of 120
      // get 120 * 20 / 60 = 40 and 120 * 40 / 60 = 80.
      EXPECT_EQ(stack.slotOf(views[i]), row.slotRects[i]) << i;
      EXPECT_EQ(views[i]->geometry(), QRect(0, row.tops[i], 137, row.heights[i])) << i;
    }
  }
}

TEST(StackViewTest, HiddenViewsGiveUpTheirPlaceAndRemovedOrDeletedOnesLeaveTheArrangement) {
  StackView stack;
  stack.setDistribution(StackView::Distribution::kFillProportionally);
  stack.resize(100, 96);
  QWidget* first = fixedRow(stack, 28, 80);
  QWidget* second = fixedRow(stack, 28);
  QWidget* third = fixedRow(stack, 28);
  // Three equal rows give slots of 96 / 3 = 32, hence the top at 2; 80 in a width of 100 leaves 10
  // on each side.
  EXPECT_EQ(first->geometry(), QRect(10, 2, 80, 28)) << "a fixed width sits in the middle";
  second->hide();
  // The two visible rows of equal height now share 96, so each slot is 48.
  EXPECT_EQ(stack.slotOf(first), QRect(0, 0, 100, 48));
  EXPECT_EQ(stack.slotOf(third), QRect(0, 48, 100, 48));
  stack.removeArrangedSubview(third);
  EXPECT_EQ(third->parentWidget(), &stack) << "still a subview";
  // With the second hidden and the third out of the arrangement, the first has the whole height to
  // itself.
  EXPECT_EQ(stack.slotOf(first), QRect(0, 0, 100, 96));
  delete first;
  // The hidden view is still listed: hiding gives up the space, not the membership.
  EXPECT_TRUE(stack.arrangedSubviews() == std::vector<QWidget*>{second});
  // A view moved into another stack leaves this one.
  StackView other;
  other.addArrangedSubview(second);
  EXPECT_TRUE(stack.arrangedSubviews().empty());
  EXPECT_EQ(other.arrangedSubviews().size(), 1u);
}

TEST(StackViewTest, FillAndFillEquallyWithSpacing) {
  StackView stack;
  stack.resize(50, 110);
  stack.setSpacing(10);
  // No distribution has been set at this point, so the first two checks cover the stack's default.
  QWidget* fixed = fixedRow(stack, 20);
  auto* flexible = new QWidget;
  stack.addArrangedSubview(flexible);
  // Fill: the flexible view takes what the fixed one and the gap leave.
  EXPECT_EQ(fixed->geometry(), QRect(0, 0, 50, 20));
  // 110 - 20 - 10 leaves 80, starting below the fixed row and the gap at 30.
  EXPECT_EQ(flexible->geometry(), QRect(0, 30, 50, 80));
  stack.setDistribution(StackView::Distribution::kFillEqually);
  // The gap comes off first: (110 - 10) / 2 = 50 each, so the second slot starts at 60. The slot
  // is 50 high even though the view in it is fixed at 20.
  EXPECT_EQ(stack.slotOf(fixed), QRect(0, 0, 50, 50));
  EXPECT_EQ(flexible->geometry(), QRect(0, 60, 50, 50));
}

}  // namespace
}  // namespace popover_frame_test
