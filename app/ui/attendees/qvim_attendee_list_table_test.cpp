/*
 * Checks three widgets of the attendee page: the table's hover reports, the row view's handling of
 * its cells, and the tab button's count, selection and red mark. The table tests send mouse events
 * to a real table and compare the recorded pairs of new row and previous row. The row view tests
 * watch parents and QPointers to see which cells survive their row. The button tests read fonts,
 * colours and geometry back from its parts.
 */
#include "app/ui/attendees/qvim_attendee_list_table.h"

#include "app/ui/attendees/qvim_attendee_row_view.h"
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"
#include "app/ui/attendees/qvim_wait_room_switch_button.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/tracking_area.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

namespace qvim_attendee_list_table_test {
namespace {

// Serves as both data source and delegate, and builds a new empty row view on each request, since
// the hover tests need rows but no cells.
class FixedRows final : public platform::ui::TableViewDataSource, public platform::ui::TableViewDelegate {
 public:
  explicit FixedRows(int64_t rows) : rows_(rows) {}
  int64_t numberOfRowsInTableView(platform::ui::TableView&) override { return rows_; }
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t) override {
    auto* row = new QvIMAttendeeRowView;
    row->resize(table.width(), 64);
    return row;
  }

 private:
  int64_t rows_;
};

// A 360-wide table of five 64-high rows; each report records the new row
// and what lastEnter read at that moment.
class ListTableTest : public testing::Test {
 public:
  void SetUp() override {
    table_.setRowHeight(64);
    table_.setDataSource(&rows_);
    table_.setDelegate(&rows_);
    table_.resize(360, 320);
    table_.show();
    table_.reloadData();
    // Set after the table is shown and loaded, so reports_ holds what the test's own moves cause.
    table_.setMouseAction([this](int64_t row) { reports_.push_back({row, table_.lastEnter()}); });
  }
  // The x of 100 lies inside the 360-wide table, so y alone decides the row.
  void move(double y) { chrome_test::sendMouse(&table_, QEvent::MouseMove, QPointF(100, y)); }

  FixedRows rows_{5};
  QvIMAttendeeListTable table_;
  std::vector<std::pair<int64_t, int64_t>> reports_;
};

TEST_F(ListTableTest, ReportsTheNewRowBeforeLastEnterChangesAndNothingWithinARow) {
  EXPECT_EQ(table_.lastEnter(), -1);
  move(2 * 64 + 10);
  move(3 * 64 + 5);
  move(3 * 64 + 40);
  // The moves land at y 138, 197 and 232, that is in rows 2, 3 and 3 again. The third gives no
  // report, and the second still reads 2 as the previous row.
  EXPECT_EQ(reports_, (std::vector<std::pair<int64_t, int64_t>>{{2, -1}, {3, 2}}));
  EXPECT_EQ(table_.lastEnter(), 3);
}

TEST_F(ListTableTest, LeavingTheRowsOrTheTableReportsMinusOneAndNegativePointsAreIgnored) {
  // Five rows of 64 end at y 320, so a height of 400 leaves 80 pixels without a row.
  table_.resize(360, 400);  // room below the last row
  move(64 + 1);
  reports_.clear();
  // Below the last row: -1 on every move.
  move(5 * 64 + 10);
  move(5 * 64 + 20);
  // The first report still reads row 1 from the earlier move; by the second, lastEnter is already
  // -1.
  EXPECT_EQ(reports_, (std::vector<std::pair<int64_t, int64_t>>{{-1, 1}, {-1, -1}}));
  // Puts lastEnter at 0, a value the ignored points would visibly change if they were reported as
  // no row.
  move(10);
  reports_.clear();
  chrome_test::sendMouse(&table_, QEvent::MouseMove, QPointF(-3, 100));
  chrome_test::sendMouse(&table_, QEvent::MouseMove, QPointF(100, -3));
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(table_.lastEnter(), 0);
  // The pointer enters on a row, then leaves the table.
  table_.mouseEntered(QPointF(50, 4 * 64 + 2));
  // The exit reports -1 while lastEnter still names row 4, then stores -1.
  chrome_test::sendLeave(&table_);
  EXPECT_EQ(reports_, (std::vector<std::pair<int64_t, int64_t>>{{4, 0}, {-1, 4}}));
  EXPECT_EQ(table_.lastEnter(), -1);
}

TEST_F(ListTableTest, AResizeRenewsTheTrackingAreaWhichKeepsReporting) {
  // A QPointer turns null when its object is deleted, so it shows that the resize dropped the old
  // area and did not just move it.
  QPointer<platform::ui::TrackingArea> first = table_.tableArea();
  ASSERT_TRUE(first);
  table_.resize(360, 200);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(first);
  EXPECT_TRUE(table_.tableArea());
  // At y 70 the pointer is in row 1; lastEnter was still -1, as the resize itself reports nothing.
  move(70);
  EXPECT_EQ(reports_, (std::vector<std::pair<int64_t, int64_t>>{{1, -1}}));
}

// Four children cover the cases: a shared cell of each type, a plain widget, and a cell that no
// shared_ptr owns. Leaving the inner scope destroys the row, and the checks after it show which of
// them it let go.
TEST(AttendeeRowViewTest, CellsSpanTheRowOtherViewsStayAndSharedCellsOutliveTheRow) {
  auto meetingCell = QvIMMasterInMeetingCell::create();
  auto waitCell = QvIMMasterInWaitRoomCell::create();
  QPointer<QWidget> plain;
  QPointer<QvIMMasterInMeetingCell> unshared;
  {
    QvIMAttendeeRowView row;
    row.resize(300, 64);
    row.show();
    meetingCell->setParent(&row);
    meetingCell->setGeometry(20, 0, 100, 64);
    waitCell->setParent(&row);
    waitCell->setGeometry(5, 3, 50, 60);
    plain = new QWidget(&row);
    plain->setGeometry(20, 4, 30, 30);
    // Built with new and not through create, so it has no shared owner and is deleted with the row
    // like an ordinary Qt child.
    unshared = new QvIMMasterInMeetingCell(&row);
    unshared->setGeometry(7, 0, 10, 64);
    row.layout();
    EXPECT_EQ(meetingCell->geometry(), QRect(0, 0, 300, 64));
    // The x goes from 5 to 0 and the width from 50 to 300, while y 3 and height 60 stay as given.
    EXPECT_EQ(waitCell->geometry(), QRect(0, 3, 300, 60));
    EXPECT_EQ(unshared->geometry(), QRect(0, 0, 300, 64));
    EXPECT_EQ(plain->geometry(), QRect(20, 4, 30, 30));
    // No call to layout here: the resize alone has to stretch the cell.
    row.resize(360, 64);
    EXPECT_EQ(meetingCell->width(), 360);
  }
  // The row let go of the cells someone holds and took the rest with it.
  EXPECT_EQ(meetingCell->parentWidget(), nullptr);
  EXPECT_EQ(waitCell->parentWidget(), nullptr);
  EXPECT_FALSE(plain);
  EXPECT_FALSE(unshared);
}

// Reloads a table whose cells are held by a pool, then checks that the first cell lost its row but
// not its owners.
TEST(AttendeeRowViewTest, ATableScrollingARowAwayKeepsItsSharedCellForReuse) {
  struct Pooled final : platform::ui::TableViewDataSource, platform::ui::TableViewDelegate {
    int64_t numberOfRowsInTableView(platform::ui::TableView&) override { return 20; }
    QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t) override {
      auto* row = new QvIMAttendeeRowView;
      row->resize(table.width(), 64);
      cells.push_back(QvIMMasterInMeetingCell::create(row));
      cells.back()->setGeometry(0, 0, 10, 64);
      return row;
    }
    // Plays the part of a page's cell pool: these references keep the cells alive when their rows
    // go.
    std::vector<std::shared_ptr<QvIMMasterInMeetingCell>> cells;
  } pooled;
  platform::ui::ScrollView scroll;
  scroll.resize(360, 200);
  auto* table = new platform::ui::TableView;
  table->setRowHeight(64);
  table->setDataSource(&pooled);
  table->setDelegate(&pooled);
  table->resize(360, 10);
  scroll.setDocumentView(table);
  table->reloadData();
  ASSERT_FALSE(pooled.cells.empty());
  auto first = pooled.cells.front();
  table->reloadData();  // every row view made anew
  EXPECT_EQ(first->parentWidget(), nullptr);
  // The two owners are the pool's entry and the local variable; the row view had the cell as a Qt
  // child and never counted.
  EXPECT_EQ(first.use_count(), 2);
}

TEST(WaitRoomSwitchButtonTest, CountShowsAfterTheTitleAndAboveNineHundredNinetyNineAsACap) {
  QvIMWaitRoomSwitchButton tab(QStringLiteral("等候室"), {});
  tab.resize(97, 30);
  EXPECT_EQ(tab.detailLab()->text(), QString()) << "empty until the first count";
  struct Row {
    int64_t count;
    const char* text;
  };
  // 999 is the last count shown in full and 1000 the first shown as capped. currentCount keeps the
  // real number in each case.
  for (const Row& row : {Row{0, "等候室(0)"}, Row{999, "等候室(999)"}, Row{1000, "等候室(999+)"}, Row{12345, "等候室(999+)"}}) {
    tab.setCurrentCount(row.count);
    EXPECT_EQ(tab.currentCount(), row.count);
    EXPECT_EQ(tab.detailLab()->text().toStdString(), row.text);
  }
  // Centred, 2 from the top and 20 high; the mark 2 right of the label.
  const QRect label = tab.detailLab()->geometry();
  EXPECT_EQ(label.top(), 2);
  EXPECT_EQ(label.height(), 20);
  // QRect::right is left plus width minus 1, so a label centred in 97 has left and right adding up
  // to 96. The slack of 1 allows for rounding when the spare width is odd.
  EXPECT_LE(std::abs((label.left() + label.right()) - (97 - 1)), 1);
  // One past right is the first pixel after the label, and the gap of 2 starts there.
  EXPECT_EQ(tab.markPoint()->geometry(), QRect(label.right() + 1 + 2, 2, 8, 8));
}

TEST(WaitRoomSwitchButtonTest, SelectionAndRedMarkActOnlyOnAChangeAndAClickAnywhereCounts) {
  int clicks = 0;
  QvIMWaitRoomSwitchButton tab(QStringLiteral("会议中"), [&clicks] { ++clicks; });
  tab.resize(97, 30);
  tab.setCurrentCount(3);
  EXPECT_FALSE(tab.isSelect());
  EXPECT_EQ(tab.detailLab()->font().pixelSize(), 12);
  EXPECT_EQ(tab.detailLab()->textColor(), QvIMColor::_black066());
  tab.setIsSelect(true);
  EXPECT_EQ(tab.detailLab()->font().pixelSize(), 14);
  EXPECT_EQ(tab.detailLab()->font().weight(), QFont::Medium);
  EXPECT_EQ(tab.detailLab()->textColor(), QColor(Qt::black));
  // Selecting again leaves a font set from outside alone: nothing is re-applied.
  tab.detailLab()->setFont(platform::ui::systemFont(9));
  tab.setIsSelect(true);
  EXPECT_EQ(tab.detailLab()->font().pixelSize(), 9);
  tab.setIsSelect(false);
  EXPECT_EQ(tab.detailLab()->font().pixelSize(), 12);

  EXPECT_TRUE(tab.markPoint()->isHidden());
  tab.setShowRed(true);
  EXPECT_FALSE(tab.markPoint()->isHidden());
  EXPECT_EQ(tab.markPoint()->fillColor(), QColor(0xFF, 0x47, 0x54));
  tab.setShowRed(false);
  EXPECT_TRUE(tab.markPoint()->isHidden());

  EXPECT_EQ(tab.clickButton()->geometry(), QRect(0, 0, 97, 30));
  // The point is near the lower right corner, away from the centred label, and still counts as a
  // click.
  chrome_test::sendClick(tab.clickButton(), QPointF(90, 25), QPointF(90, 25));
  tab.buttonClickAction();
  EXPECT_EQ(clicks, 2);
  // An empty block makes the action do nothing, so the count stays at 2.
  tab.setClickBlock({});
  tab.buttonClickAction();
  EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace qvim_attendee_list_table_test
