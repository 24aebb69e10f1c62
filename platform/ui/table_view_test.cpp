/*
 * Checks which table rows get views while a list is scrolled, changed, clipped or hidden, and what
 * a scroll view does with the wheel. One Rows object serves as both data source and delegate,
 * recording view requests and keeping its tiles across them. Table tests set the row count first
 * and then reload, insert or remove, since the table reads the count only on reload. They then
 * compare the rows in sight with the expected range.
 */
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

#include <map>
#include <set>
#include <vector>

using namespace platform::ui;

namespace {

// Five rows make exactly the 490-pixel column, so the expected ranges hold whole rows.
constexpr double kRow = 98;

// A list of `rows` rows whose views each hold one "tile" the list keeps:
// the delegate takes the tile out before its row view goes.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  int64_t rows = 0;
  // One entry per request, repeats included, so its size counts the row views made.
  std::vector<int64_t> asked;
  std::map<int64_t, QPointer<QWidget>> tiles;

  ~Rows() override {
    // Tiles taken out of their row views have no parent to delete them; a tile that died with its
    // parent reads as null here.
    for (auto& [row, tile] : tiles) delete tile.data();
  }
  int64_t numberOfRowsInTableView(TableView&) override { return rows; }
  QWidget* tableViewViewForRow(TableView&, int64_t row) override {
    asked.push_back(row);
    auto* container = new QWidget;
    container->resize(160, static_cast<int>(kRow));
    // The first request leaves a null entry that gets a new widget; later requests move the same
    // tile into the new container.
    QPointer<QWidget>& tile = tiles[row];
    if (!tile) tile = new QWidget;
    tile->setParent(container);
    return container;
  }
  void tableViewDidRemoveRowView(TableView&, QWidget* rowView, int64_t row) override {
    // The tile may sit in another container by now: after an insertion at row 0, the new row's
    // view takes tile 0 from the old one. Only a tile still inside the departing view needs
    // rescuing.
    if (tiles[row] && tiles[row]->parentWidget() == rowView) tiles[row]->setParent(nullptr);
  }
};

// A column of 176 x 490 (five rows) holding the table, shown offscreen.
class ColumnTest : public testing::Test {
 protected:
  ColumnTest() {
    root_.resize(400, 600);
    scroll_ = new ScrollView(&root_);
    scroll_->setGeometry(0, 50, 176, 5 * kRow);
    table_ = new TableView;
    // Rows does not override the height method, so the delegate's default returns this value for
    // each row.
    table_->setRowHeight(kRow);
    table_->setDataSource(&rows_);
    table_->setDelegate(&rows_);
    scroll_->setDocumentView(table_);
    root_.show();
  }
  // Deleting the table calls its delegate, which is still alive at this point.
  ~ColumnTest() override { delete table_.data(); }

  std::set<int64_t> rowsWithViews() const {
    std::set<int64_t> out;
    for (int64_t row = 0; row < table_->numberOfRows(); ++row)
      if (table_->viewAtRow(row)) out.insert(row);
    return out;
  }
  TableView::RowRange visibleRows() const { return table_->rowsInRect(table_->visibleRect()); }

  // Declared before root_ and so destroyed after it, which keeps the delegate alive longer than
  // the widgets.
  Rows rows_;
  QWidget root_;
  ScrollView* scroll_ = nullptr;
  QPointer<TableView> table_;
};

TEST_F(ColumnTest, OnlyTheRowsInSightHaveViewsAndScrollingKeepsTheTiles) {
  rows_.rows = 500;
  table_->reloadData();
  EXPECT_EQ(table_->height(), 500 * kRow);
  struct Step {
    const char* name;
    int64_t scrollTo;
    TableView::RowRange visible;
  } steps[] = {
      {"the top shows rows 0 to 4", -1, {0, 5}},
      {"a row below comes in at the bottom edge", 7, {3, 5}},
      {"a row already in sight does not scroll", 5, {3, 5}},
      {"a row above comes in at the top edge", 1, {1, 5}},
      {"the last row ends the list", 499, {495, 5}},
      {"a row outside the list does nothing", 900, {495, 5}},
  };
  // The steps build on each other's scroll offset. Row 7 ends at 8 * 98 = 784, so showing it at
  // the bottom edge needs offset 784 - 490 = 294, the top of row 3.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.scrollTo >= 0) table_->scrollRowToVisible(step.scrollTo);
    EXPECT_EQ(visibleRows(), step.visible);
    std::set<int64_t> expected;
    for (int64_t row = step.visible.location; row < step.visible.location + step.visible.length; ++row)
      expected.insert(row);
    EXPECT_EQ(rowsWithViews(), expected);
  }
  // Ten row views were asked for over the walk, never all 500, and every
  // tile that left the sight is still there, out of the list.
  EXPECT_LT(rows_.asked.size(), 20u);
  for (auto& [row, tile] : rows_.tiles) {
    // A tile left inside a deleted row view would have died with it and read as null.
    ASSERT_TRUE(tile) << row;
    if (row < 495) EXPECT_EQ(tile->parentWidget(), nullptr) << row;
  }
}

TEST_F(ColumnTest, InsertedAndRemovedRowsMoveTheViewsAfterThem) {
  rows_.rows = 3;
  table_->reloadData();
  // Kept to prove that the same widget moves along with its row instead of being made anew.
  QWidget* second = table_->viewAtRow(1);
  ++rows_.rows;
  table_->insertRowAtIndex(0);
  EXPECT_EQ(table_->numberOfRows(), 4);
  EXPECT_EQ(table_->viewAtRow(2), second);
  EXPECT_EQ(second->y(), 2 * kRow);
  EXPECT_NE(table_->viewAtRow(0), nullptr) << "the new row gets a view";
  --rows_.rows;
  table_->removeRowAtIndex(0);
  EXPECT_EQ(table_->viewAtRow(1), second);
  EXPECT_EQ(second->y(), kRow);
  EXPECT_EQ(table_->height(), 3 * kRow);
}

TEST_F(ColumnTest, AShorterListPullsTheScrollBackInside) {
  rows_.rows = 10;
  table_->reloadData();
  // Ten rows are 980 high, so the offset becomes 490 and row 5 is on top. Six rows are 588 high
  // and allow an offset of at most 98, which puts row 1 on top.
  table_->scrollRowToVisible(9);
  EXPECT_EQ(visibleRows(), (TableView::RowRange{5, 5}));
  rows_.rows = 6;
  table_->reloadData();
  EXPECT_EQ(visibleRows(), (TableView::RowRange{1, 5}));
}

TEST_F(ColumnTest, NoRowIsInSightWhileTheColumnIsOutsideItsSuperviewOrHidden) {
  rows_.rows = 3;
  table_->reloadData();
  struct Case {
    const char* name;
    QRect scrollFrame;
    bool hidden;
    TableView::RowRange visible;
  } cases[] = {
      {"inside", QRect(0, 50, 176, 490), false, {0, 3}},
      {"pushed out to the right", QRect(404, 50, 176, 490), false, {}},
      {"half cut by the superview's bottom", QRect(0, 502, 176, 490), false, {0, 1}},
      {"hidden", QRect(0, 50, 176, 490), true, {}},
  };
  // Each case sets both frame and visibility, so none depends on the one before. At y 502 the
  // 600-high superview leaves 98 pixels in sight, just one row; x 404 lies beyond its width of
  // 400.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_->setGeometry(c.scrollFrame);
    scroll_->setHidden(c.hidden);
    EXPECT_EQ(visibleRows(), c.visible);
  }
}

// The parent records the wheel events that reach it.
class WheelSink : public QWidget {
 public:
  int wheels = 0;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    // Counts events the scroll view passed up: Qt offers an ignored wheel event to the parent
    // widget.
    ++wheels;
    event->accept();
  }
};

TEST(ScrollViewWheel, ADisabledWheelNeitherScrollsNorPassesOn) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    WheelSink parent;
    parent.resize(200, 200);
    auto* scroll = new ScrollView(&parent);
    scroll->setGeometry(0, 0, 100, 100);
    scroll->setVerticalPageScroll(490);
    auto* doc = new QWidget;
    doc->resize(100, 1000);
    scroll->setDocumentView(doc);
    scroll->setScrollWheelEnabled(enabled);
    parent.show();
    // One notch downwards, over a document 900 pixels taller than its scroll view, so an enabled
    // wheel has room to move.
    QWheelEvent wheel(QPointF(10, 10), scroll->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll, &wheel);
    // One check serves both rounds: the offset must grow when enabled and stay at zero when
    // disabled.
    EXPECT_EQ(scroll->scrollOffset().y() > 0, enabled);
    EXPECT_EQ(parent.wheels, 0);
  }
}

}  // namespace
