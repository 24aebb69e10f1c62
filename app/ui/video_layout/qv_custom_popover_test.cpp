/*
 * Checks the menu on real widgets. The fixture opens a three-row menu against an anchor, and its
 * tests read back geometry, colours, hover tint and the delivery of clicks. Two tests without the
 * fixture cover an empty list and a row given the wrong geometry. The expected sizes are written
 * as plain numbers and not taken from the header's constants, so a change to those constants has
 * to be repeated here.
 */
#include "app/ui/video_layout/qv_custom_popover.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <vector>

namespace qv_custom_popover_test {
namespace {

// Keeps the received items in order, so a test can check both which row arrived and that it
// arrived once.
class RecordingPopoverDelegate final : public QvCustomPopoverDelegate {
 public:
  void qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item) override { items.push_back(item); }
  std::vector<std::shared_ptr<QvDownTitleModel>> items;
};

// A menu of three rows shown against a button of a window.
class CustomPopoverTest : public testing::Test {
 public:
  void SetUp() override {
    window_.setGeometry(200, 300, 300, 200);
    window_.show();
    anchor_ = new QWidget(&window_);
    // The anchor's top is at 300 + 10 = 310 on the screen, which leaves room above it for a menu
    // 112 high.
    anchor_->setGeometry(200, 10, 28, 28);
    // The rows differ on purpose: a plain one, one with a separator and one with its own title
    // colour.
    rows_ = {std::make_shared<QvDownTitleModel>(QStringLiteral("开启麦克风"), false, 0),
             std::make_shared<QvDownTitleModel>(QStringLiteral("开启摄像头"), true, 2),
             std::make_shared<QvDownTitleModel>(QStringLiteral("移除参会人"), false, 16, QColor(255, 59, 48))};
    popover_ = QvCustomPopover::create();
    popover_->setDataArr(rows_);
    // The popover holds the delegate weakly; the fixture's delegate_ member is what keeps it
    // alive.
    popover_->setActionDele(delegate_);
    popover_->showWithView(anchor_);
  }
  void TearDown() override {
    popover_->close();
    popover_.reset();
    // Delivers what closing has posted while window_ and the anchor still exist.
    QCoreApplication::sendPostedEvents();
  }

  QWidget window_;
  // A child of window_, which deletes it.
  QWidget* anchor_ = nullptr;
  QvDownTitleRows rows_;
  std::shared_ptr<RecordingPopoverDelegate> delegate_ = std::make_shared<RecordingPopoverDelegate>();
  std::shared_ptr<QvCustomPopover> popover_;
};

TEST_F(CustomPopoverTest, ATransientMenuWithoutArrowOfThirtyTwoPointRowsBetweenEightPointMargins) {
  ASSERT_TRUE(popover_->isShown());
  EXPECT_EQ(popover_->behavior(), platform::ui::Popover::Behavior::kTransient);
  EXPECT_TRUE(popover_->shouldHideAnchor());
  EXPECT_TRUE(popover_->lightAppearance());
  EXPECT_EQ(popover_->window()->size(), QSize(136, 8 + 3 * 32 + 8));
  EXPECT_EQ(popover_->tableView()->geometry(), QRect(0, 8, 136, 3 * 32));
  const QPoint anchorTop = anchor_->mapToGlobal(QPoint(0, 0));
  // QRect::bottom() is the last row inside the rectangle, so one more is the first row below it.
  // The menu therefore sits directly on top of the anchor.
  EXPECT_EQ(popover_->window()->geometry().bottom() + 1, anchorTop.y()) << "against the max-Y edge";
  const auto cells = popover_->rowViews();
  ASSERT_EQ(cells.size(), 3u);
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i]->mapTo(popover_->tableView(), QPoint(0, 0)), QPoint(0, static_cast<int>(i) * 32));
    EXPECT_EQ(cells[i]->size(), QSize(136, 32));
    EXPECT_EQ(cells[i]->model(), rows_[i]);
    EXPECT_EQ(cells[i]->titleLabel()->x(), 12);
    // Holds for odd and even title heights: 17 gives y 7 to 23 and 18 gives y 7 to 24, and
    // QRect::center() rounds both down to 15.
    EXPECT_EQ(cells[i]->titleLabel()->geometry().center().y(), 15);
  }
}

TEST_F(CustomPopoverTest, RowsShowTheirColourAndOnlyFlaggedOnesASeparator) {
  const auto cells = popover_->rowViews();
  ASSERT_EQ(cells.size(), 3u);
  struct Row {
    QColor title;
    bool line;
  };
  // In the order of rows_; a row without a colour of its own is expected in black.
  const std::vector<Row> expected{{Qt::black, false}, {Qt::black, true}, {QColor(255, 59, 48), false}};
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i]->titleLabel()->textColor(), expected[i].title);
    EXPECT_EQ(cells[i]->titleLabel()->text(), rows_[i]->title());
    EXPECT_EQ(!cells[i]->lineView()->isHidden(), expected[i].line);
    // The separator's frame is one high at y 31, the last line of a row of 32.
    EXPECT_EQ(cells[i]->lineView()->geometry().bottom() + 1, 32);
    EXPECT_EQ(cells[i]->lineView()->width(), 136);
    EXPECT_EQ(cells[i]->lineView()->fillColor(), QColor(170, 170, 170));
  }
}

TEST_F(CustomPopoverTest, HoverTintsTheRowAndShowsThePointingHand) {
  QvCustomPopoverCell* cell = popover_->rowViews().at(1);
  EXPECT_EQ(cell->bgView()->fillColor().alpha(), 0);
  chrome_test::sendEnter(cell, QPointF(20, 16));
  // The mask removes the alpha byte, so this compares the black alone; the next check takes the
  // alpha.
  EXPECT_EQ(cell->bgView()->fillColor().rgb() & 0xFFFFFF, 0u);
  // The tolerance allows for rounding of the alpha: in 8 bits, 0.08 becomes 20 / 255, about 0.078.
  EXPECT_NEAR(cell->bgView()->fillColor().alphaF(), 0.08, 0.005);
  EXPECT_EQ(platform::ui::cursorOf(cell->clickBtn()), platform::ui::Cursor::kPointingHand);
  chrome_test::sendLeave(cell);
  EXPECT_EQ(cell->bgView()->fillColor().alpha(), 0);
  EXPECT_EQ(platform::ui::cursorOf(cell->clickBtn()), platform::ui::Cursor::kArrow);
}

TEST_F(CustomPopoverTest, AClickOnTheTitleSendsTheRowOnceAndTheMenuStaysOpen) {
  QvCustomPopoverCell* cell = popover_->rowViews().at(2);
  // The label's geometry is relative to bgView, which sits at the row's origin, so the point is
  // valid in the row's coordinates too.
  const QPoint onTitle = cell->titleLabel()->geometry().center();
  // childAt() returns the topmost child at the point, so this also checks the stacking that lets a
  // click on the text reach the button.
  QWidget* hit = cell->childAt(onTitle);
  ASSERT_EQ(hit, cell->clickBtn()) << "the button lies over the title";
  chrome_test::sendClick(hit, QPointF(hit->mapFrom(cell, onTitle)), QPointF(hit->mapFrom(cell, onTitle)));
  ASSERT_EQ(delegate_->items.size(), 1u);
  EXPECT_EQ(delegate_->items[0], rows_[2]);
  EXPECT_TRUE(popover_->isShown()) << "its owner closes it";
}

TEST_F(CustomPopoverTest, WithoutADelegateAClickIsDropped) {
  // An empty weak pointer behaves like an owner that has already been destroyed.
  popover_->setActionDele({});
  popover_->rowViews().at(0)->clickBtn()->performClick();
  EXPECT_TRUE(delegate_->items.empty());
  EXPECT_TRUE(popover_->isShown());
}

TEST(CustomPopoverRowsTest, AnEmptyListShowsNoRows) {
  auto popover = QvCustomPopover::create();
  EXPECT_TRUE(popover->dataArr().empty());
  EXPECT_EQ(popover->numberOfRowsInTableView(), 0);
  // Row 0 is out of range in an empty list, so the cell comes back without a model.
  QvCustomPopoverCell* cell = popover->tableViewViewForRow(0);
  EXPECT_FALSE(cell->model());
  EXPECT_TRUE(cell->lineView()->isHidden());
  // The cell was never given a parent, so nothing else deletes it.
  delete cell;
}

TEST(CustomPopoverRowsTest, ARowLaidOutWiderOrElsewhereKeepsTheMenusWidthAtTheOrigin) {
  QWidget column;
  column.resize(300, 32);
  auto* cell = new QvCustomPopoverCell(&column);
  // Once the column is visible, setGeometry() sends the resize event at once; a hidden widget
  // would hold it back until it is shown.
  column.show();
  cell->setGeometry(4, 0, 300, 32);
  EXPECT_EQ(cell->geometry(), QRect(0, 0, 136, 32));
  EXPECT_EQ(cell->bgView()->geometry(), QRect(0, 0, 136, 32));
}

}  // namespace
}  // namespace qv_custom_popover_test
