/*
 * Opens the permission popover over a real window and checks its geometry, check marks, click
 * reports and hover look. The fixture supplies the window and a small anchor, and open() runs the
 * sequence the popover needs: create, set entries, set callback, show. Clicked entries gather in
 * reported_, so a test can count the reports as well as compare them. Clicks and pointer moves are
 * simulated through the button and through synthetic events.
 */
#include "app/ui/chat/qvim_right_chat_popover.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace chat_popover_test {
namespace {

// Copies each entry into a new shared object, so two calls give equal texts but different
// pointers.
QvIMChatPermissionEntries entriesFor(uint64_t range) {
  QvIMChatPermissionEntries entries;
  for (const auto& entry : QvIMChatRange::permissionEntries(range))
    entries.push_back(std::make_shared<QvIMRightChatDownTitleModel>(entry));
  return entries;
}

class ChatPopoverTest : public testing::Test {
 public:
  void SetUp() override {
    // The anchor's top lies at about y 550 on the screen (400 + 150), which leaves the 164-point
    // popover room above it, from 386 on.
    window_.setGeometry(200, 400, 300, 200);
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(250, 150, 20, 20);
    window_.show();
  }
  void TearDown() override {
    // A test may end with the popover still open, or without one. It is closed before the
    // reference goes, and events still waiting are then delivered here, not during the next test.
    if (popover_) popover_->close();
    popover_.reset();
    QCoreApplication::sendPostedEvents();
  }
  // Entries go in before showWithView, which returns at once on an empty list. A popover from an
  // earlier call is released by the assignment.
  void open(uint64_t range) {
    popover_ = QvIMRightChatPopover::create();
    popover_->setDataArr(entriesFor(range));
    popover_->setCallbackWithChatCellDidClick(
        [this](const std::shared_ptr<QvIMRightChatDownTitleModel>& entry) { reported_.push_back(entry); });
    popover_->showWithView(anchor_);
  }

  QWidget window_;
  QWidget* anchor_ = nullptr;
  std::shared_ptr<QvIMRightChatPopover> popover_;
  std::vector<std::shared_ptr<QvIMRightChatDownTitleModel>> reported_;
};

TEST_F(ChatPopoverTest, ATransientTwoHundredTwentyBy164PopoverAboveItsAnchorWithThirtyTwoPointRows) {
  open(1);
  ASSERT_TRUE(popover_->isShown());
  EXPECT_EQ(popover_->behavior(), platform::ui::Popover::Behavior::kTransient);
  EXPECT_TRUE(popover_->shouldHideAnchor());
  EXPECT_TRUE(popover_->lightAppearance());
  EXPECT_EQ(popover_->window()->size(), QSize(220, 164));
  // QRect::bottom() is the last row of pixels inside the rectangle, so one is added to get the
  // edge that must touch the anchor's top.
  EXPECT_EQ(popover_->window()->geometry().bottom() + 1, anchor_->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_EQ(popover_->tableHeaderLabel()->text(), QString::fromUtf8("会中聊天权限"));
  // The title runs to the right edge: 220 - 12 = 208.
  EXPECT_EQ(popover_->tableHeaderLabel()->geometry(), QRect(12, 8, 208, 16));
  EXPECT_EQ(popover_->tableView()->geometry().topLeft(), QPoint(0, 32)) << "8 below the title";
  EXPECT_EQ(popover_->tableView()->width(), 220);
  EXPECT_LE(popover_->tableView()->geometry().bottom() + 1, 164) << "all four rows inside the content";
  const auto cells = popover_->rowViews();
  ASSERT_EQ(cells.size(), 4u);
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    // Measured in the table's coordinates, as each cell sits at 0,0 within its own row view; the
    // fourth starts at 96.
    EXPECT_EQ(cells[i]->mapTo(popover_->tableView(), QPoint(0, 0)), QPoint(0, 32 * static_cast<int>(i)));
    EXPECT_EQ(cells[i]->size(), QSize(220, 32));
    EXPECT_EQ(cells[i]->selectImgIcon()->geometry(), QRect(12, 8, 16, 16));
    EXPECT_EQ(cells[i]->titleLabel()->x(), 36);
  }
}

// Range 0 must look just like range 1, with the first row checked.
TEST_F(ChatPopoverTest, TheRoomsRangeCarriesTheCheckRedOnlyForEverybodyMuted) {
  struct Row {
    uint64_t range;
    int checkedRow;
    const char* image;
  };
  const Row rows[] = {{0, 0, "qvim_chat_permission_blue"},
                      {1, 0, "qvim_chat_permission_blue"},
                      {2, 1, "qvim_chat_permission_blue"},
                      {3, 2, "qvim_chat_permission_blue"},
                      {4, 3, "qvim_chat_permission_red"}};
  const char* titles[] = {"允许自由聊天", "仅允许公开聊天", "仅允许私聊主持人", "全体成员禁言"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range);
    open(row.range);
    const auto cells = popover_->rowViews();
    ASSERT_EQ(cells.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(cells[i]->titleLabel()->text(), QString::fromUtf8(titles[i]));
      // Unchecked rows must report an empty image name, which proves that no second row carries a
      // mark.
      EXPECT_EQ(qvim_chrome::imageNameOf(cells[i]->selectImgIcon()), i == row.checkedRow ? row.image : "") << i;
    }
    popover_->close();
  }
}

TEST_F(ChatPopoverTest, AClickReportsTheEntryOnceAndCloses) {
  // With range 2 the entry at index 1 is the checked one. Clicking it must report and close too,
  // although the choice does not change.
  for (const int clicked : {1, 2}) {  // the checked entry and another
    SCOPED_TRACE(clicked);
    reported_.clear();
    open(2);
    // A copy of the list, taken before the click; it holds the same pointers, so the comparison
    // below tests for the same object and not just an equal title.
    const auto entries = popover_->dataArr();
    popover_->rowViews()[clicked]->clickBtn()->performClick();
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0], entries[clicked]);
    EXPECT_FALSE(popover_->isShown());
  }
}

// A new popover has no entries, so showWithView returns before it reloads or shows anything.
TEST_F(ChatPopoverTest, NoEntriesNeverOpen) {
  popover_ = QvIMRightChatPopover::create();
  popover_->showWithView(anchor_);
  EXPECT_FALSE(popover_->isShown());
}

TEST_F(ChatPopoverTest, OnlyTheRowUnderThePointerIsHighlighted) {
  open(1);
  const auto cells = popover_->rowViews();
  ASSERT_EQ(cells.size(), 4u);
  chrome_test::sendEnter(cells[0], QPointF(5, 5));
  // The colour's alpha is compared in whole steps of 255: 0.08 * 255 = 20.4, rounded to 20.
  EXPECT_EQ(cells[0]->bgView()->fillColor().alpha(), qRound(0.08 * 255));
  EXPECT_EQ(platform::ui::cursorOf(cells[0]), platform::ui::Cursor::kPointingHand);
  // The leave is sent by hand before the next enter, because each row resets its colour and cursor
  // only on its own exit event.
  chrome_test::sendLeave(cells[0]);
  chrome_test::sendEnter(cells[1], QPointF(5, 5));
  EXPECT_EQ(cells[0]->bgView()->fillColor().alpha(), 0);
  EXPECT_EQ(platform::ui::cursorOf(cells[0]), platform::ui::Cursor::kArrow);
  EXPECT_EQ(cells[1]->bgView()->fillColor().alpha(), qRound(0.08 * 255));
}

}  // namespace
}  // namespace chat_popover_test
