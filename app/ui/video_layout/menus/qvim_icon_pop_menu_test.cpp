/*
 * Drives the icon menu through real popovers and clicks on the fixture's anchor. Two threads run
 * through the tests: what a menu looks like and reports, and who owns the rows when menus are
 * rebuilt, closed or released. Most menus come from the fixture's helper, which collects the
 * reported indexes in chosen. The order of setIsBlack and setBgColor matters throughout, because
 * setBgColor loads the view and so draws every title black.
 */
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "platform/ui/cursor.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <vector>

namespace qvim_icon_pop_menu_test {
namespace {

using menus_test::MenuFixture;

// Makes new items on each call, so two lists never share a row.
QvIMRightPopMenuItems panelItems() {
  return {std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("关闭"), QStringLiteral("qvim_right_close")),
          std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("独立弹出"), QStringLiteral("qvim_right_popout"))};
}

class IconPopMenuTest : public MenuFixture {
 public:
  // The view is not loaded yet when this returns, so a test can still change items before their
  // titles are first drawn by the menu.
  std::shared_ptr<QvIMRightTopPopCtrl> menu(const QvIMRightPopMenuItems& items, QSizeF size) {
    auto made = std::make_shared<QvIMRightTopPopCtrl>(items, size);
    made->setSelectItemAction([this](long index) { chosen.push_back(index); });
    return made;
  }
  static QColor titleColor(const std::shared_ptr<QvIMRightPopMenuItem>& item) {
    // Reads the first text run, so the title must have been rendered before; cell() alone creates
    // a row with no text.
    return item->cell()->title()->attributedStringValue().runs.at(0).color;
  }
  std::vector<long> chosen;
};

QColor withAlpha(Qt::GlobalColor base, double alpha) {
  QColor color(base);
  color.setAlphaF(alpha);
  return color;
}

TEST_F(IconPopMenuTest, RowsKeepASixteenPointIconSpaceEvenWithoutTheImageAndTheTextAtThirtyFour) {
  const QvIMRightPopMenuItems items = panelItems();
  // The height is two insets of 8 plus two rows of 32, which makes 80.
  auto shown = menu(items, QSizeF(118, 16 + 2 * 32));
  shown->displayFromSourceView(anchor_);
  for (const auto& one : items) {
    QvIMRightPopMenuCell* cell = one->cell();
    EXPECT_EQ(cell->model(), one);
    EXPECT_TRUE(cell->checkbox()->image().isNull()) << "no such image in the resources";
    // The icon is centred in the 32-high row: (32 - 16) / 2 = 8. The title's top below follows the
    // same way, (32 - 20) / 2 = 6.
    EXPECT_EQ(cell->checkbox()->geometry(), QRect(12, 8, 16, 16));
    EXPECT_EQ(cell->title()->geometry(), QRect(34, 6, 118 - 34 - 16, 20));
    const auto& styled = cell->title()->attributedStringValue();
    EXPECT_EQ(styled.string(), one->detailStr());
    EXPECT_EQ(styled.runs.at(0).font.pixelSize(), 14);
    EXPECT_EQ(titleColor(one), withAlpha(Qt::black, 0.86));
  }
}

TEST_F(IconPopMenuTest, IsBlackTurnsTitlesWhiteOnlyAfterTheRowsAreBuiltAndTheSameValueDrawsNothing) {
  struct Row {
    const char* name;
    bool blackBeforeLoad;
    bool blackAfterLoad;
    QColor title;
  };
  // The middle case ends with isBlack true and a black title, since loading the view redraws the
  // titles without looking at the flag.
  for (const Row& row : {Row{"NeverBlack", false, false, withAlpha(Qt::black, 0.86)},
                         Row{"BlackBeforeTheViewLoads", true, false, withAlpha(Qt::black, 0.86)},
                         Row{"BlackAfterTheViewLoaded", false, true, withAlpha(Qt::white, 0.66)}}) {
    SCOPED_TRACE(row.name);
    const QvIMRightPopMenuItems items = panelItems();
    if (row.blackBeforeLoad) items[0]->setIsBlack(true);
    auto dark = menu(items, QSizeF(96, 16 + 2 * 32));
    // Loads the view and builds the rows, which is the point that separates "before" from "after"
    // in the table.
    dark->setBgColor(QColor(0x28, 0x29, 0x2a));
    if (row.blackAfterLoad) items[0]->setIsBlack(true);
    EXPECT_EQ(titleColor(items[0]), row.title);
    const int renders = items[0]->renderCount();
    // Passes the current value, whichever it is, so the early return is tested for both true and
    // false.
    items[0]->setIsBlack(items[0]->isBlack());
    EXPECT_EQ(items[0]->renderCount(), renders) << "the same value draws nothing";
  }
  // And back.
  auto one = panelItems()[0];
  // This item is in no menu; the call creates its row and renders the title by itself.
  one->setIsBlack(true);
  one->setIsBlack(false);
  EXPECT_EQ(titleColor(one), withAlpha(Qt::black, 0.86));
}

TEST_F(IconPopMenuTest, PanelTabAndDarkToolbarMenusFillTheirSizeWithThirtyTwoPointRows) {
  struct Row {
    const char* name;
    int width;
    int rows;
    QColor background;  // invalid: not set
  };
  for (const Row& row : {Row{"PanelTabs", 118, 2, QColor()}, Row{"ShareToolbarDark", 96, 3, QColor(0x28, 0x29, 0x2a)},
                         Row{"Empty", 118, 0, QColor()}}) {
    SCOPED_TRACE(row.name);
    QvIMRightPopMenuItems items;
    for (int i = 0; i < row.rows; ++i) {
      items.push_back(std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("第%1项").arg(i), QStringLiteral("qvim_x")));
    }
    // An empty menu keeps the height of one row, 16 + 32 = 48; three rows give 16 + 96 = 112.
    const QSizeF size(row.width, 16 + 32 * std::max(row.rows, 1));
    auto shown = menu(items, size);
    // Without this call the panel keeps its default white, which the colour check below expects
    // for an invalid QColor.
    if (row.background.isValid()) shown->setBgColor(row.background);
    shown->displayFromSourceView(anchor_);
    auto popover = shown->popover();
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_TRUE(popover->shouldHideAnchor());
    EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
    EXPECT_EQ(popover->placedSide(), platform::ui::ScreenSide::kAbove) << "on the max-Y edge";
    EXPECT_EQ(popover->window()->size(), size.toSize());
    auto* panel = static_cast<platform::ui::Box*>(shown->view());
    EXPECT_EQ(panel->size(), size.toSize());
    EXPECT_EQ(panel->fillColor(), row.background.isValid() ? row.background : QColor(Qt::white));
    EXPECT_EQ(panel->cornerRadius(), 4);
    EXPECT_TRUE(panel->clipsToBounds());
    EXPECT_EQ(shown->stack()->geometry(), QRect(0, 8, row.width, int(size.height()) - 16));
    EXPECT_EQ(shown->stack()->arrangedSubviews().size(), size_t(row.rows));
    // Positions are relative to the stack, not the panel, so the first row is at y 0 although the
    // stack itself starts at 8.
    for (int i = 0; i < row.rows; ++i) EXPECT_EQ(items[i]->cell()->geometry(), QRect(0, 32 * i, row.width, 32)) << i;
    shown->dismissSelf();
  }
}

TEST_F(IconPopMenuTest, AClickInsideReportsTheIndexOnceAndClosesOneReleasedOutsideDoesNothing) {
  struct Row {
    const char* name;
    QPoint release;
    bool counts;
  };
  // Release points are relative to the second row. A y of -10 lands in the first row, which covers
  // -32 to -1, and an x of 140 is beyond the menu's width of 118.
  for (const Row& row : {Row{"Inside", QPoint(60, 16), true}, Row{"OnTheOtherRow", QPoint(60, -10), false},
                         Row{"BesideTheMenu", QPoint(140, 16), false}}) {
    SCOPED_TRACE(row.name);
    chosen.clear();
    const QvIMRightPopMenuItems items = panelItems();
    auto shown = menu(items, QSizeF(118, 80));
    std::vector<bool> openDuringChoice;
    // Replaces the fixture's handler to record whether the menu is still open at the moment the
    // choice arrives.
    shown->setSelectItemAction([&](long index) {
      chosen.push_back(index);
      openDuringChoice.push_back(shown->isShown());
    });
    shown->displayFromSourceView(anchor_);
    // Created just before the click, so that the count below covers this case and not the earlier
    // rows of the table.
    testsupport::FlowLogSince log;
    click(items[1]->cell(), QPoint(60, 16), row.release);
    EXPECT_EQ(chosen, row.counts ? std::vector<long>{1} : std::vector<long>{});
    EXPECT_EQ(openDuringChoice, row.counts ? std::vector<bool>{true} : std::vector<bool>{})
        << "the choice is reported before the menu closes";
    EXPECT_EQ(shown->isShown(), !row.counts);
    EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] 弹框点击:独立弹出"), row.counts ? 1u : 0u);
    // The cases that do not count leave the menu open, so it is closed here before the next one
    // starts.
    shown->dismissSelf();
    settle();
  }
}

TEST_F(IconPopMenuTest, ARowWithoutItsHandlerStaysSilentAMenuWithoutOneStillCloses) {
  // A row on its own, with no handler: nothing, not even a log line.
  auto lone = panelItems()[0];
  // Draws the row without giving it a select action, so clickAction returns before it reaches the
  // log call.
  lone->updateCell();
  testsupport::FlowLogSince log;
  click(lone->cell(), QPoint(60, 16), QPoint(60, 16));
  EXPECT_FALSE(log.has("弹框点击"));
  // A menu whose caller set no selection handler closes on a choice.
  const QvIMRightPopMenuItems items = panelItems();
  // Built directly, because the fixture's menu() would install a selection handler. The row still
  // has its own handler from the menu, which is what closes it.
  auto shown = std::make_shared<QvIMRightTopPopCtrl>(items, QSizeF(118, 80));
  shown->displayFromSourceView(anchor_);
  click(items[0]->cell(), QPoint(60, 16), QPoint(60, 16));
  EXPECT_FALSE(shown->isShown());
}

TEST_F(IconPopMenuTest, UpdatingAnOpenMenuReplacesItsRowsAndResizesThePopover) {
  const QvIMRightPopMenuItems before = panelItems();
  auto shown = menu(before, QSizeF(118, 80));
  shown->displayFromSourceView(anchor_);
  QvIMRightPopMenuItems after = panelItems();
  after.push_back(std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("停止共享"), QStringLiteral("qvim_stop")));
  // Both the number of rows and the width change: three rows need 16 + 3 * 32 = 112.
  shown->updateWithDatasource(after, QSizeF(96, 112));
  settle();
  ASSERT_TRUE(shown->isShown());
  EXPECT_EQ(shown->popover()->window()->size(), QSize(96, 112));
  std::vector<QWidget*> expected;
  for (const auto& one : after) expected.push_back(one->cell());
  // Compares the widgets themselves, so a leftover old row or a wrong order fails as well as a
  // wrong count.
  EXPECT_EQ(shown->stack()->arrangedSubviews(), expected);
  // Index 2 exists only in the new list, so the choice proves that the new rows carry the new
  // handlers.
  click(after[2]->cell(), QPoint(40, 16), QPoint(40, 16));
  EXPECT_EQ(chosen, std::vector<long>{2});
}

TEST_F(IconPopMenuTest, AMenuLetGoInsideItsChoiceGoesOnceClosedAndOnlyRowsAndItemsSayDealloc) {
  menus_test::ConsoleLines console;
  QvIMRightPopMenuItems items = panelItems();
  auto held = menu(items, QSizeF(118, 80));
  std::weak_ptr<QvIMRightTopPopCtrl> weak = held;
  held->setSelectItemAction([&](long index) {
    chosen.push_back(index);
    // Drops the test's only strong reference while the controller's own handler is running; the
    // open popover still has to keep the controller alive until the click is finished.
    held.reset();
  });
  held->displayFromSourceView(anchor_);
  click(items[0]->cell(), QPoint(60, 16), QPoint(60, 16));
  EXPECT_EQ(chosen, std::vector<long>{0});
  // The controller has its own copy of the list, so the items go only when both this list and the
  // controller are gone.
  items.clear();
  settle();
  EXPECT_TRUE(weak.expired()) << "its rows hold it only weakly";
  const QStringList& lines = menus_test::ConsoleLines::lines();
  EXPECT_EQ(lines.count(QStringLiteral("-[QvIMRightPopMenuItem dealloc]")), 2);
  EXPECT_EQ(lines.count(QStringLiteral("-[QvIMRightPopMenuCell dealloc]")), 2);
  EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("QvIMRightTopPopCtrl"))) << "the controller writes nothing";
}

TEST_F(IconPopMenuTest, AnItemKeepsItsRowThroughRebuildsAndMenusUntilTheItemGoes) {
  menus_test::ConsoleLines console;
  QvIMRightPopMenuItems items = panelItems();
  // A QPointer turns null when its row is deleted, so the comparisons below would fail if a row
  // had been destroyed and made anew.
  const QPointer<QvIMRightPopMenuCell> first = items[0]->cell();
  const QPointer<QvIMRightPopMenuCell> second = items[1]->cell();
  auto one = menu(items, QSizeF(118, 80));
  one->displayFromSourceView(anchor_);
  // Rebuilds with the second item alone, 16 + 32 = 48 high; the first row leaves the stack but its
  // item is still held here.
  one->updateWithDatasource({items[1]}, QSizeF(118, 48));
  settle();
  EXPECT_EQ(items[0]->cell(), first.data()) << "dropped from the menu, still the item's";
  one->dismissSelf();
  one.reset();
  settle();
  EXPECT_EQ(items[1]->cell(), second.data()) << "the menu's end leaves the rows to their items";
  auto other = menu(items, QSizeF(118, 80));
  other->displayFromSourceView(anchor_);
  // The new menu takes both existing rows into its own stack, including the one that the earlier
  // menu had dropped.
  EXPECT_EQ(first->parentWidget(), other->stack());
  EXPECT_EQ(second->parentWidget(), other->stack());
  EXPECT_FALSE(menus_test::ConsoleLines::lines().contains(QStringLiteral("-[QvIMRightPopMenuCell dealloc]")));
  other->dismissSelf();
  other.reset();
  // The last references to the items; each item's destructor schedules its row for deletion, which
  // settle() then lets happen.
  items.clear();
  settle();
  EXPECT_TRUE(first.isNull() && second.isNull());
  EXPECT_EQ(menus_test::ConsoleLines::lines().count(QStringLiteral("-[QvIMRightPopMenuCell dealloc]")), 2);
}

TEST_F(IconPopMenuTest, HoverTintsBlackEvenOnTheDarkMenu) {
  const QvIMRightPopMenuItems items = panelItems();
  auto dark = menu(items, QSizeF(96, 80));
  dark->setBgColor(QColor(0x28, 0x29, 0x2a));
  // Has to follow setBgColor, which builds the rows and would otherwise draw the titles black over
  // this.
  for (const auto& one : items) one->setIsBlack(true);
  dark->displayFromSourceView(anchor_);
  // The row hands only itself, the hover state and kHoverAlpha to the hover helper, so isBlack has
  // no part in the tint.
  menus_test::expectHoverTintsAndLeavingRestores(items[0]->cell(), QPointF(40, 16));
}

}  // namespace
}  // namespace qvim_icon_pop_menu_test
