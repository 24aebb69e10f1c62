/*
 * Checks the layout by itself and then inside a live view. The layout tests pass plain widths to
 * prepareLayout, with no view or delegate, and compare the x of each item after alignment. The
 * view tests use a Grid as both data source and delegate; it logs each start and end of display,
 * so the order of events can be compared after reloads and resizes.
 */
#include "app/ui/video_layout/qv_collection_view_center_flow_layout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

namespace qv_collection_view_center_flow_layout_test {
namespace {

using platform::ui::IndexPath;
using Layout = QvCollectionViewCenterFlowLayout;

// The x of every item, in item order.
std::vector<double> xs(const QvCollectionViewLayoutAttributesList& list) {
  std::vector<double> out;
  for (const auto& attributes : list) out.push_back(attributes.frame.x());
  return out;
}

// Items of the given widths, 50 high, in a view 300 wide, flow spacing as
// the layout has it; the result of one pass over everything.
QvCollectionViewLayoutAttributesList laidOut(Layout& layout, const std::vector<double>& widths, double width = 300) {
  layout.prepareLayout(
      width, {static_cast<int64_t>(widths.size())},
      [&](const IndexPath& path) -> std::optional<QSizeF> {
        return QSizeF(widths[static_cast<size_t>(path.item)], 50);
      },
      nullptr);
  // Only rows that meet this rect come back: 50 high and 10 apart, they start at multiples of 60,
  // so 17 rows fit the 1000.
  return layout.layoutAttributesForElementsInRect(QRectF(0, 0, width, 1000));
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. `expectedX` runs in item order across rows.
struct AlignmentCase {
  const char* name;
  int64_t alignment;
  double spacing;
  std::vector<double> widths;
  std::vector<double> expectedX;
};

class RowAlignment : public testing::TestWithParam<AlignmentCase> {};

// Widths 100, 80, 60 in 300: with spacing 10 the first two fill a row
// (190 + 10 + 60 > 300 would not; 100 + 10 + 80 + 10 + 60 = 260 fits).
TEST_P(RowAlignment, PlacesEveryRowAsItsAlignmentSays) {
  const AlignmentCase& row = GetParam();
  Layout layout;
  layout.setLayoutAlignment(row.alignment);
  // Must come before laidOut, because prepareLayout already wraps rows by this spacing.
  layout.setInteritemSpacing(row.spacing);
  const auto list = laidOut(layout, row.widths);
  EXPECT_EQ(xs(list), row.expectedX);
}

// Flush right counts back from 300: 240, then 240 - 10 - 80 = 150, then 150 - 10 - 100 = 40. A
// wrapped item is aligned alone: 120 centred gives (300 - 120) / 2 = 90. Three tiles of 99 leave
// 3, so they start at 1.5, and the fourth, alone, at 100.5.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowAlignment,
    testing::Values(
        // One row of 100, 80, 60 and spacing 10: 260 wide.
        AlignmentCase{"flow_keeps_its_own_placement", Layout::kAlignmentFlow, 10, {100, 80, 60}, {0, 110, 200}},
        AlignmentCase{"flush_left_starts_at_zero", Layout::kAlignmentLeft, 10, {100, 80, 60}, {0, 110, 200}},
        AlignmentCase{"flush_right_ends_at_the_right_edge", Layout::kAlignmentRight, 10, {100, 80, 60},
                      {40, 150, 240}},
        AlignmentCase{"centred_splits_the_rest", Layout::kAlignmentCenter, 10, {100, 80, 60}, {20, 130, 220}},
        // Two rows: 120 + 120 fill 250 of 300, 120 wraps; each row on its own.
        AlignmentCase{"centred_rows_each_on_their_own", Layout::kAlignmentCenter, 10, {120, 120, 120},
                      {25, 155, 90}},
        AlignmentCase{"flush_right_rows_each_on_their_own", Layout::kAlignmentRight, 10, {120, 120, 120},
                      {50, 180, 180}},
        // The gallery's case: spacing 0, tiles touch, the spare split.
        AlignmentCase{"centred_touching_tiles", Layout::kAlignmentCenter, 0, {99, 99, 99, 99}, {1.5, 100.5, 199.5, 100.5}}),
    [](const testing::TestParamInfo<AlignmentCase>& info) { return std::string(info.param.name); });

TEST(CenterFlowLayout, StartsCentredOffWithSpacingTenAndInvalidatesOnEveryBoundsChange) {
  Layout layout;
  EXPECT_EQ(layout.layoutAlignment(), Layout::kAlignmentFlow);
  EXPECT_EQ(layout.interitemSpacing(), 10);
  EXPECT_EQ(layout.minimumInteritemSpacing(), 10);
  layout.setInteritemSpacing(4);
  EXPECT_EQ(layout.minimumInteritemSpacing(), 4) << "the spacing is the flow's too";
  EXPECT_TRUE(layout.shouldInvalidateLayoutForBoundsChange(QRectF(0, 0, 1, 1)));
}

// One layout serves both passes, since the sum lives in it. The centred row starts at (300 - 180 -
// 10) / 2 = 55; with 180 left over from the first pass it would start at -35.
TEST(CenterFlowLayout, AFlushRightPassLeavesNoSumBehindForALaterCentredOne) {
  Layout layout;
  layout.setLayoutAlignment(Layout::kAlignmentRight);
  laidOut(layout, {100, 80});
  layout.setLayoutAlignment(Layout::kAlignmentCenter);
  EXPECT_EQ(xs(laidOut(layout, {100, 80})), (std::vector<double>{55, 165}));
}

// The x values only tell the entries apart. {0, 2} and {1, 2} tie, as the section isn't compared,
// so 0 stays ahead of 2.
TEST(CenterFlowLayout, SortAllAttributesOrdersByItemKeepingEqualOnesInPlace) {
  QvCollectionViewLayoutAttributesList list = {{{}, {0, 2}, QRectF(0, 0, 1, 1)},
                                               {{}, {0, 0}, QRectF(1, 0, 1, 1)},
                                               {{}, {1, 2}, QRectF(2, 0, 1, 1)},
                                               {{}, {0, 1}, QRectF(3, 0, 1, 1)}};
  Layout::sortAllAttributes(list);
  EXPECT_EQ(xs(list), (std::vector<double>{1, 3, 0, 2}));
}

// --- The collection view: what it displays and when items leave ---

class Item : public platform::ui::CollectionViewItem {};

class Grid : public QvCollectionViewDataSource, public QvCollectionViewDelegate {
 public:
  int64_t count = 0;
  std::vector<std::string> events;
  int64_t collectionViewNumberOfItemsInSection(QvCollectionView&, int64_t) override { return count; }
  std::shared_ptr<platform::ui::CollectionViewItem> collectionViewItemForRepresentedObjectAtIndexPath(
      QvCollectionView& view, const IndexPath& path) override {
    // Going through the view's queue is what lets made_ tell reused items from new ones.
    return view.makeItemWithIdentifier(QStringLiteral("Item"), path);
  }
  void collectionViewWillDisplayItem(QvCollectionView&, platform::ui::CollectionViewItem&,
                                     const IndexPath& path) override {
    events.push_back("show " + std::to_string(path.item));
  }
  void collectionViewDidEndDisplayingItem(QvCollectionView&, platform::ui::CollectionViewItem&,
                                          const IndexPath& path) override {
    events.push_back("end " + std::to_string(path.item));
  }
  std::optional<QSizeF> collectionViewLayoutSizeForItemAtIndexPath(QvCollectionView&, QvCollectionViewFlowLayout&,
                                                                  const IndexPath&) override {
    return QSizeF(100, 100);
  }
};

// A 200 x 100 grid of 100 x 100 items: two a row, one row in sight.
class CollectionViewDisplay : public testing::Test {
 protected:
  CollectionViewDisplay() {
    view_.resize(200, 100);
    auto layout = std::make_shared<Layout>();
    // Without spacing two items fill the 200 exactly; a gap of 10 would need 210 and wrap the
    // second.
    layout->setInteritemSpacing(0);
    layout->setMinimumLineSpacing(0);
    view_.registerItemClass(QStringLiteral("Item"), [this] {
      ++made_;
      return std::make_shared<Item>();
    });
    view_.setDataSource(&grid_);
    view_.setDelegate(&grid_);
    view_.setCollectionViewLayout(layout);
    view_.show();
  }
  ~CollectionViewDisplay() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  Grid grid_;
  int made_ = 0;
  // Declared last, so it is destroyed first, while the grid it points to and the counter its
  // factory uses still exist.
  QvCollectionView view_;
};

TEST_F(CollectionViewDisplay, DisplaysOnlyItemsInItsBoundsAndEndsThemOnReloadAndWhenTheyLeaveTheBounds) {
  grid_.count = 3;
  view_.reloadData();
  EXPECT_EQ(grid_.events, (std::vector<std::string>{"show 0", "show 1"})) << "the third lies below, unseen";
  EXPECT_EQ(view_.frameForItemAtIndexPath({0, 2}), QRectF(0, 100, 100, 100));

  grid_.events.clear();
  view_.resize(200, 200);
  EXPECT_EQ(grid_.events, (std::vector<std::string>{"show 2"}));

  grid_.events.clear();
  // The tops are now 0, 100 and 200. Item 1 only touches the lower edge at 100, which doesn't
  // count as meeting the bounds; item 0 stays and logs nothing.
  view_.resize(100, 100);
  EXPECT_EQ(grid_.events, (std::vector<std::string>{"end 1", "end 2"})) << "one a row now: items 1 and 2 below";

  grid_.events.clear();
  grid_.count = 1;
  // Item 0 ends before the new count is read and joins the two already queued, so showing it again
  // needs no call to the factory.
  view_.reloadData();
  EXPECT_EQ(grid_.events, (std::vector<std::string>{"end 0", "show 0"}));
  EXPECT_EQ(made_, 3) << "the item shown again is one that left";
}

}  // namespace
}  // namespace qv_collection_view_center_flow_layout_test
