/*
 * Opens the menu in a popover against an anchor widget in a shown window and checks its geometry,
 * ticking, reset, confirm, scrolling and lifetime. The fixture holds the menu only weakly and
 * records every submitted id list, so a test can tell "nothing submitted" from "an empty list
 * submitted". Speakers get ids from their position, which lets expected results be written out by
 * hand. Tests that go on after closing a menu call settle() first, before opening the next one or
 * looking at what is left.
 */
#include "app/ui/subtitles/qvim_filter_attendee_pop_menu.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/image_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace filter_menu_test {
namespace {

using Menu = QvIMFilterAttendeePopMenuVC;
using Item = QvIMFilterAttendeePopMenuItem;

const QString kTitle = QStringLiteral("按参会人筛选");

// The default role 8 is one that shows no badge. An empty name becomes "Speaker n", and the id for
// n = 2 is "aid-2".
std::shared_ptr<QvIMSubtitleAttendeeModel> speaker(int n, uint64_t role = 8, const std::string& name = "") {
  auto attendee = std::make_shared<QvIMSubtitleAttendeeModel>();
  attendee->accountID = "aid-" + std::to_string(n);
  attendee->attendeeName = name.empty() ? "Speaker " + std::to_string(n) : name;
  attendee->avatarLetter = "S" + std::to_string(n);
  attendee->avatarColorStr = "3574FF";
  attendee->role = role;
  return attendee;
}

// Speakers are numbered from 0, so the values in ticked are row numbers: items(3, {1}) ticks the
// middle row. Numbers outside the list have no effect.
QvIMFilterAttendeePopMenuItems items(int n, const std::vector<int>& ticked = {}) {
  QvIMFilterAttendeePopMenuItems list;
  for (int i = 0; i < n; ++i)
    list.push_back(Item::initWithAttendee(speaker(i), std::find(ticked.begin(), ticked.end(), i) != ticked.end()));
  return list;
}

// The panel's size for n speakers.
QSizeF panelSize(size_t n) { return QSizeF(200, std::min(40.0 * static_cast<double>(n) + 70, 230.0)); }

QString imageOf(const QvIMFilterAttendeeMenuCell* cell) { return qvim_chrome::imageNameOf(cell->checkbox()); }

// Keeps the window, the anchor and the submissions for one test. The weak pointer lets tests check
// whether the menu is still alive without prolonging its life.
class FilterMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.setGeometry(200, 400, 400, 300);
    // A child of window_, so it is destroyed with the window.
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(300, 20, 28, 28);
    window_.show();
  }
  void TearDown() override {
    // Covers tests that leave the menu open; the lock yields null if the menu has already gone.
    if (auto menu = weak_.lock()) menu->dismissSelf();
    menus_test::settle();
  }

  // Opened as the panel opens it; only the popover holds the menu.
  std::shared_ptr<Menu> open(const QvIMFilterAttendeePopMenuItems& list) {
    // The callback writes into the fixture, and TearDown() dismisses a menu that is still open
    // before the fixture goes away.
    auto menu = Menu::initWithDatasource(list, kTitle, panelSize(list.size()),
                                         [this](std::vector<std::string> ids) { submitted_.push_back(std::move(ids)); });
    menu->displayFromSourceView(anchor_);
    weak_ = menu;
    return menu;
  }
  static void clickRow(QvIMFilterAttendeeMenuCell* cell) {
    // Both points lie on the avatar, which spans (8, 2) to (32, 26) in the container, so each
    // click also proves that the avatar lets the mouse through to the row.
    chrome_test::sendClick(cell->container(), QPointF(20, 14), QPointF(22, 14));
  }

  QWidget window_;
  QWidget* anchor_ = nullptr;
  std::weak_ptr<Menu> weak_;
  std::vector<std::vector<std::string>> submitted_;
};

TEST_F(FilterMenuTest, ShownAtThePanelsSizeWithThirtyFourPointRowsAndAScrollerOnlyAboveFourSpeakers) {
  struct Row {
    int speakers;
    int height;
    bool scroller;
  };
  // Heights follow 40 * n + 70 with a cap of 230: one speaker gives 110, four give 230, and five
  // would need 270 but stay at 230. The list gets the height minus 70, so 160 at the cap, where
  // four rows take 136 and five take 170.
  const std::vector<Row> rows = {{1, 110, false}, {3, 190, false}, {4, 230, false}, {5, 230, true}, {6, 230, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speakers);
    auto menu = open(items(row.speakers));
    auto popover = menu->popover();
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
    EXPECT_TRUE(popover->shouldHideAnchor());
    EXPECT_TRUE(popover->lightAppearance());
    EXPECT_EQ(popover->contentSize(), QSizeF(200, row.height));
    EXPECT_EQ(menu->view()->size(), QSize(200, row.height));
    EXPECT_EQ(menu->titleLbl()->text(), kTitle);
    // The width is 200 less the inset of 16 on both sides.
    EXPECT_EQ(menu->titleLbl()->geometry(), QRect(16, 12, 168, 20));
    EXPECT_EQ(menu->mainScroll()->geometry(), QRect(0, 32, 200, row.height - 70));
    EXPECT_EQ(menu->submitView()->geometry(), QRect(0, row.height - 38, 200, 34));
    EXPECT_EQ(menu->sureBtn()->geometry(), QRect(136, 8, 48, 18));
    EXPECT_EQ(menu->resetBtn()->geometry(), QRect(78, 8, 48, 18));
    EXPECT_EQ(menu->mainScroll()->hasVerticalScroller(), row.scroller);
    // Asked relative to the menu's view, so the answer does not depend on whether the windows
    // above it are on screen.
    EXPECT_EQ(menu->mainScroll()->verticalScroller()->isVisibleTo(menu->view()), row.scroller);
    EXPECT_EQ(menu->listTable()->numberOfRows(), row.speakers);
    const auto cells = menu->cells();
    // Without this the loop below would pass with nothing checked.
    ASSERT_FALSE(cells.empty());
    for (size_t i = 0; i < cells.size(); ++i) {
      SCOPED_TRACE(i);
      // Mapped to the table, because a cell's own position is relative to its row view and is 0 in
      // every row.
      EXPECT_EQ(cells[i]->mapTo(menu->listTable(), QPoint(0, 0)), QPoint(0, 34 * static_cast<int>(i)));
      EXPECT_EQ(cells[i]->size(), QSize(200, 34));
      EXPECT_EQ(cells[i]->container()->geometry(), QRect(8, 3, 184, 28));
      EXPECT_EQ(cells[i]->logoBtn()->geometry(), QRect(8, 2, 24, 24));
      EXPECT_EQ(cells[i]->checkbox()->geometry(), QRect(158, 5, 18, 18));
    }
    if (row.scroller) {
      EXPECT_GT(menu->listTable()->height(), menu->mainScroll()->height()) << "the rest is scrolled to";
    } else {
      EXPECT_LE(menu->listTable()->height(), menu->mainScroll()->height());
      // The full count is expected only when all rows fit; with a scroller, rows out of sight may
      // have no cell.
      EXPECT_EQ(static_cast<int>(cells.size()), row.speakers);
    }
    menu->dismissSelf();
    menus_test::settle();
  }
}

TEST_F(FilterMenuTest, TheRoleBadgeNamesTheHostWheneverTheHostBitIsSetAndTheNameStopsFourLeftOfIt) {
  struct Row {
    uint64_t role;
    const char* badge;  // none: hidden
  };
  // The value 2 | 4 carries both bits and must give the host badge, which pins down the order of
  // the tests in roleBadge().
  const std::vector<Row> rows = {
      {2, "主持人"}, {2 | 4, "主持人"}, {4, "联席主持人"}, {8, nullptr}, {1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.role);
    // The cell is never shown here, so the checks use isHidden(), which reflects the widget's own
    // flag.
    QvIMFilterAttendeeMenuCell cell;
    cell.resize(200, 34);
    // Sixty wide letters overflow the room for the name, so its right edge lands exactly on the
    // limit being tested.
    auto item = Item::initWithAttendee(speaker(1, row.role, std::string(60, 'W')), false);
    cell.setModel(item);
    const QRect check = cell.checkbox()->geometry();
    const QRect name = cell.title()->geometry();
    EXPECT_EQ(name.x(), 8 + 24 + 8);
    EXPECT_EQ(name.height(), 16);
    if (row.badge) {
      EXPECT_FALSE(cell.subtitle()->isHidden());
      EXPECT_EQ(cell.subtitle()->text(), QString::fromUtf8(row.badge));
      EXPECT_EQ(cell.subtitle()->attributedStringValue().runs.at(0).color, WdSDKCommonTool::colorFromString("FFC229"));
      const QRect badge = cell.subtitle()->geometry();
      // QRect::right() is x + width - 1, hence the + 1 to get the edge itself.
      EXPECT_EQ(badge.right() + 1, check.x() - 4);
      EXPECT_EQ(badge.height(), 12);
      EXPECT_GT(badge.width(), 0);
      EXPECT_EQ(name.right() + 1, badge.x() - 4);
    } else {
      EXPECT_TRUE(cell.subtitle()->isHidden());
      EXPECT_EQ(name.right() + 1, check.x() - 4) << "the name reaches to 4 left of the check mark";
    }
  }
  QvIMFilterAttendeeMenuCell shortName;
  shortName.resize(200, 34);
  // The item is gone once this statement ends, as the cell holds it weakly; the text and layout
  // taken from it remain.
  shortName.setModel(Item::initWithAttendee(speaker(1, 8, "Li"), false));
  EXPECT_LT(shortName.title()->width(), 40) << "a short name keeps its own width";
}

TEST_F(FilterMenuTest, ATickedSpeakerShowsTheCheckAndEnablesResetAndTickingFollowsClicks) {
  auto menu = open(items(3, {1}));
  // Fetched once and used across clicks: a click changes the item and the picture but does not
  // reload the table.
  auto cells = menu->cells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(imageOf(cells[0]), QStringLiteral("qvim_pop_unselect"));
  EXPECT_EQ(imageOf(cells[1]), QStringLiteral("qvim_pop_select"));
  EXPECT_TRUE(menu->resetBtn()->isEnabled());

  clickRow(cells[1]);
  // Read through the menu's list, which shows that the cell changed the shared item and not a
  // copy.
  EXPECT_FALSE(menu->datasource()[1]->checked);
  EXPECT_EQ(imageOf(cells[1]), QStringLiteral("qvim_pop_unselect"));
  EXPECT_FALSE(menu->resetBtn()->isEnabled()) << "nothing ticked any more";
  clickRow(cells[2]);
  EXPECT_TRUE(menu->datasource()[2]->checked);
  EXPECT_EQ(imageOf(cells[2]), QStringLiteral("qvim_pop_select"));
  EXPECT_TRUE(menu->resetBtn()->isEnabled());
  EXPECT_TRUE(submitted_.empty()) << "ticking applies nothing";
  EXPECT_TRUE(menu->isShown());
  menus_test::expectHoverTintsAndLeavingRestores(cells[0]->container(), QPointF(20, 14));
}

TEST_F(FilterMenuTest, WithoutATickedSpeakerResetIsDisabled) {
  auto menu = open(items(2));
  for (auto* cell : menu->cells()) EXPECT_EQ(imageOf(cell), QStringLiteral("qvim_pop_unselect"));
  EXPECT_FALSE(menu->resetBtn()->isEnabled());
}

TEST_F(FilterMenuTest, ConfirmHandsTheTickedIdsInListOrderOrAnEmptyListAndCloses) {
  struct Row {
    const char* name;
    std::vector<int> clicks;
    std::vector<std::string> ids;
  };
  // Clicking row 2 before row 0 still has to give "aid-0" first, since ids are gathered in list
  // order.
  const std::vector<Row> rows = {
      {"nothing ticked", {}, {}},
      {"ticked from the bottom up", {2, 0}, {"aid-0", "aid-2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    submitted_.clear();
    auto menu = open(items(3));
    for (int at : row.clicks) clickRow(menu->cells().at(static_cast<size_t>(at)));
    menu->sureBtn()->performClick();
    // Exactly one submission is required even when nothing is ticked; the list is then empty, but
    // it is still handed over.
    ASSERT_EQ(submitted_.size(), 1u);
    EXPECT_EQ(submitted_[0], row.ids);
    EXPECT_FALSE(menu->isShown());
    // Drops the test's own reference, so that it does not keep the closed menu alive into the next
    // round.
    menu.reset();
    menus_test::settle();
  }
}

TEST_F(FilterMenuTest, ResetUnticksWithoutApplyingAndClosingAfterwardsSubmitsNothing) {
  // Kept by the test, so the flags can be checked on the caller's side, through the items it
  // shares with the menu.
  const auto list = items(3, {0, 2});
  auto menu = open(list);
  menu->resetBtn()->performClick();
  for (const auto& item : list) EXPECT_FALSE(item->checked) << "the panel's own items change";
  // The cells are asked for again, because reset reloads the table and earlier pointers might no
  // longer be valid.
  for (auto* cell : menu->cells()) EXPECT_EQ(imageOf(cell), QStringLiteral("qvim_pop_unselect"));
  EXPECT_FALSE(menu->resetBtn()->isEnabled());
  EXPECT_TRUE(menu->isShown()) << "reset keeps the menu open";
  // Closes the popover directly, bypassing sureAction(), so no ids may arrive.
  menu->popover()->close();  // a click elsewhere
  menu.reset();
  menus_test::settle();
  EXPECT_TRUE(submitted_.empty());
}

TEST_F(FilterMenuTest, ThePopoverAloneKeepsTheMenuWhichSaysSoWhenItGoes) {
  // Created before the menu, so that it is in place when the destructor writes its line.
  const menus_test::ConsoleLines console;
  // Drops the returned reference at once, which leaves the popover as the only owner.
  open(items(2)).reset();
  ASSERT_FALSE(weak_.expired()) << "held by its popover while shown";
  weak_.lock()->dismissSelf();
  menus_test::settle();
  EXPECT_TRUE(weak_.expired());
  EXPECT_EQ(menus_test::ConsoleLines::lines().count(QStringLiteral("-[QvIMFilterAttendeePopMenuVC dealloc]")), 1);
}

TEST_F(FilterMenuTest, TheScrollerMovesTheList) {
  auto menu = open(items(6));
  QScrollBar* scroller = menu->mainScroll()->verticalScroller();
  // The cap of 230 leaves the list 160, so the range ends at 204 - 160 = 44.
  EXPECT_EQ(scroller->maximum(), 6 * 34 - 160);
  scroller->setValue(scroller->maximum());
  EXPECT_EQ(menu->mainScroll()->scrollOffset().y(), 6 * 34 - 160);
  const auto cells = menu->cells();
  ASSERT_FALSE(cells.empty());
  // Scrolled to the end, the last cell must belong to the last speaker, which shows that the rows
  // followed the bar.
  EXPECT_EQ(cells.back()->model(), menu->datasource().back());
}

}  // namespace
}  // namespace filter_menu_test
