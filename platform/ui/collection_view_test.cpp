/*
 * Checks the grid's layout, selection and reload inside a real scroll view. The fixture's Grid
 * object is both data source and delegate: a test sets its sections, calls reloadData, then sends
 * presses and reads back frames, item flags and the recorded selections. The views are built once
 * per test, and the grid stays empty until the first reloadData.
 */
#include "platform/ui/collection_view.h"
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <set>
#include <vector>

using namespace platform::ui;

namespace collection_view_test {
namespace {

// Sections of the given sizes; items of one registered kind; the delegate
// allows what `allow` says and records what became selected.
class Grid : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  // The index is the section and the value its number of items; a change shows only after
  // reloadData.
  std::vector<int64_t> sections;
  bool allow = true;
  // One entry for each didSelect call, so its size tells whether a press reached that far.
  std::vector<std::set<IndexPath>> selected;

  int64_t numberOfSectionsInCollectionView(CollectionView&) override { return static_cast<int64_t>(sections.size()); }
  int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t section) override {
    // No range check is needed: reloadData asks only for sections below the count returned above.
    return sections[static_cast<size_t>(section)];
  }
  std::shared_ptr<CollectionViewItem> collectionViewItemForIndexPath(CollectionView& view,
                                                                     const IndexPath& path) override {
    return view.makeItemWithIdentifier(QStringLiteral("Tile"), path);
  }
  std::set<IndexPath> collectionViewShouldSelectItemsAtIndexPaths(CollectionView&,
                                                                  const std::set<IndexPath>& paths) override {
    return allow ? paths : std::set<IndexPath>{};
  }
  void collectionViewDidSelectItemsAtIndexPaths(CollectionView&, const std::set<IndexPath>& paths) override {
    selected.push_back(paths);
  }
};

// A 360-wide scroll view with the grid as its document: 100 x 50 items, 20
// apart, insets 10 all round, so three fit a row.
class CollectionViewTest : public testing::Test {
 protected:
  CollectionViewTest() {
    window_.resize(400, 300);
    scroll_ = new ScrollView(&window_);
    scroll_->setGeometry(0, 0, 360, 200);
    grid_ = new CollectionView;
    grid_->setItemSize(QSizeF(100, 50));
    grid_->setMinimumInteritemSpacing(20);
    grid_->setMinimumLineSpacing(20);
    grid_->setSectionInset(QMarginsF(10, 10, 10, 10));
    grid_->registerItemClass(QStringLiteral("Tile"), [] { return std::make_shared<CollectionViewItem>(); });
    grid_->setDataSource(&source_);
    grid_->setDelegate(&source_);
    grid_->setSelectable(true);
    scroll_->setDocumentView(grid_);
    // A hidden widget gets its resize events only when shown, so the window is shown for later
    // resizes to lay the grid out at once.
    window_.show();
  }
  ~CollectionViewTest() override {
    // The grid goes first, while source_, which it points to, still exists. The QPointer is null
    // if the grid has already been deleted, and deleting null does nothing.
    delete grid_.data();
    // No event loop runs here, so views that reloads left for deferred deletion are flushed by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void press(const QPointF& at) {
    // Sent straight to the grid, so Qt's search for the widget under the pointer is not exercised
    // by this helper.
    QMouseEvent event(QEvent::MouseButtonPress, at, grid_->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(grid_, &event);
  }
  // An unknown path has an empty frame centred on (0, 0), which lies in the inset, so such a press
  // selects nothing.
  void pressItem(const IndexPath& path) { press(grid_->frameForItemAtIndexPath(path).center()); }

  Grid source_;
  QWidget window_;
  ScrollView* scroll_ = nullptr;
  QPointer<CollectionView> grid_;
};

TEST_F(CollectionViewTest, SectionsFlowOnRowsOfTheirOwnAndEmptyOnesTakeNoRoom) {
  // Section 0 takes 10 + 50 + 20 + 50 + 10 = 140 and section 1 nothing, so section 2 starts its
  // items at 140 + 10 = 150.
  source_.sections = {4, 0, 2};
  grid_->reloadData();
  struct Case {
    IndexPath path;
    QRectF frame;
  };
  for (const Case& c : {
           Case{{0, 0}, QRectF(10, 10, 100, 50)},
           Case{{0, 2}, QRectF(250, 10, 100, 50)},
           Case{{0, 3}, QRectF(10, 80, 100, 50)},    // wraps within the section
           Case{{2, 0}, QRectF(10, 150, 100, 50)},   // after the bottom and top insets
           Case{{2, 1}, QRectF(130, 150, 100, 50)},
       }) {
    SCOPED_TRACE(testing::Message() << c.path.section << "/" << c.path.item);
    EXPECT_EQ(grid_->frameForItemAtIndexPath(c.path), c.frame);
    ASSERT_NE(grid_->itemAtIndexPath(c.path), nullptr);
    EXPECT_EQ(QRectF(grid_->itemAtIndexPath(c.path)->view()->geometry()), c.frame);
    EXPECT_EQ(grid_->itemAtIndexPath(c.path)->view()->parentWidget(), grid_.data());
  }
  EXPECT_EQ(grid_->width(), 360);
  // Section 2 adds a single row: 140 + 10 + 50 + 10 = 210.
  EXPECT_EQ(grid_->height(), 210) << "as tall as its rows, scrolled by the scroll view";
  // The first item ends at x = 110 and the next starts at 130; y = 30 is inside their row.
  EXPECT_FALSE(grid_->indexPathForItemAtPoint(QPointF(115, 30))) << "the gap between two items";

  // Narrower: two a row.
  scroll_->resize(240, 200);
  // The usable width is now 220, and (220 + 20) / 120 = 2, so the third item opens the second row
  // at 10 + 50 + 20 = 80.
  EXPECT_EQ(grid_->frameForItemAtIndexPath({0, 2}), QRectF(10, 80, 100, 50));
  // Rows closer together: the empty section still adds neither insets nor spacing.
  grid_->setMinimumLineSpacing(5);
  // Section 0 now ends at 10 + 50 + 5 + 50 + 10 = 125, and the top inset makes 135.
  EXPECT_EQ(grid_->frameForItemAtIndexPath({2, 0}), QRectF(10, 135, 100, 50));
}

TEST_F(CollectionViewTest, APressSelectsOneItemAndTellsTheDelegate) {
  source_.sections = {2, 3};
  grid_->reloadData();
  const QPoint onItem = grid_->mapTo(&window_, grid_->frameForItemAtIndexPath({1, 1}).center().toPoint());
  // childAt skips widgets that are transparent for mouse events, so this fails if reloadData stops
  // setting that attribute on the item views.
  EXPECT_EQ(window_.childAt(onItem), grid_.data()) << "the pointer's press goes to the grid, not the item";
  pressItem({1, 1});
  EXPECT_EQ(grid_->selectionIndexPaths(), (std::set<IndexPath>{{1, 1}}));
  EXPECT_TRUE(grid_->itemAtIndexPath({1, 1})->isSelected());
  pressItem({0, 0});
  EXPECT_EQ(grid_->selectionIndexPaths(), (std::set<IndexPath>{{0, 0}}));
  EXPECT_FALSE(grid_->itemAtIndexPath({1, 1})->isSelected()) << "single selection";
  EXPECT_TRUE(grid_->itemAtIndexPath({0, 0})->isSelected());
  ASSERT_EQ(source_.selected.size(), 2u);
  EXPECT_EQ(source_.selected[1], (std::set<IndexPath>{{0, 0}}));

  // The first press ends at the check for an already selected path, the second finds no frame.
  pressItem({0, 0});
  press(QPointF(115, 30));
  EXPECT_EQ(source_.selected.size(), 2u) << "the selected item again, or a gap: nothing";

  source_.allow = false;
  pressItem({1, 2});
  // The delegate allows again before the next press, so only the selectable flag can refuse it.
  grid_->setSelectable(false);
  source_.allow = true;
  pressItem({1, 2});
  EXPECT_EQ(grid_->selectionIndexPaths(), (std::set<IndexPath>{{0, 0}}));
  EXPECT_EQ(source_.selected.size(), 2u) << "refused by the delegate, then not selectable";
}

TEST_F(CollectionViewTest, ReloadMakesNewItemsAndDropsSelectionsThatAreGone) {
  source_.sections = {3};
  grid_->reloadData();
  pressItem({0, 2});
  // A QPointer turns null when the widget is destroyed, which is how the test sees the old view
  // go.
  QPointer<QWidget> oldView = grid_->itemAtIndexPath({0, 2})->view();
  CollectionViewItem* oldItem = grid_->itemAtIndexPath({0, 2});

  grid_->reloadData();
  EXPECT_NE(grid_->itemAtIndexPath({0, 2}), oldItem);
  EXPECT_FALSE(grid_->itemAtIndexPath({0, 2})->isSelected()) << "a new item shows what its data source gave it";
  // The path outlives the reload while the new item's flag starts false: reloadData does not carry
  // the selection over to items.
  EXPECT_EQ(grid_->selectionIndexPaths(), (std::set<IndexPath>{{0, 2}}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(oldView.isNull()) << "the old views go";

  // With two items left, index 2 is out of range and its path has to leave the selection.
  source_.sections = {2};
  grid_->reloadData();
  EXPECT_TRUE(grid_->selectionIndexPaths().empty());
  EXPECT_EQ(grid_->itemAtIndexPath({0, 2}), nullptr);
  EXPECT_EQ(grid_->makeItemWithIdentifier(QStringLiteral("Unknown"), {0, 0}), nullptr);
}

}  // namespace
}  // namespace collection_view_test
