/*
 * Checks the option menu through synthetic events: the look and place of its rows, what a click
 * reports, updates while open, and how it closes. The fixture opens a menu from an anchor widget
 * and collects the items handed to their actions in one list, which the tests read after the
 * clicks. Expected positions are written out as numbers, so a changed layout constant shows up
 * here. The last test lets an action drop the menu in the middle of a click, which relies on the
 * copies and locks in the row's click path.
 */
#include "app/ui/video_layout/menus/qvim_pop_menu_vc.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <vector>

namespace qvim_pop_menu_vc_test {
namespace {

// A window with the share button the menu would hang from.
class PopMenuVcTest : public menus_test::AnchoredMenuFixture<QvIMPopMenuVc> {
 public:

  // All items report into chosen_, so its size tells how often an action ran. Without withAction
  // the item gets an empty function, the case a row has to ignore.
  std::shared_ptr<QvIMPopMenuItem> item(const QString& title, bool showCheckbox = true, bool checked = false,
                                        bool disclose = false, bool withAction = true) {
    QvIMPopMenuItem::Action action;
    if (withAction) action = [this](const std::shared_ptr<QvIMPopMenuItem>& chosen) { chosen_.push_back(chosen); };
    return QvIMPopMenuItem::create(title, QStringLiteral("仅主持人可共享"), showCheckbox, checked, disclose,
                                   QStringLiteral("更多"), action);
  }
  // The share-range menu: 278 wide, 51 per row + 36.
  void open(const QvIMPopMenuItems& items) {
    // One row gives 36 + 51 = 87, two give 138.
    menu_ = QvIMPopMenuVc::create(items, QStringLiteral("谁可以共享"),
                                  QSizeF(278, 36 + 51 * static_cast<double>(items.size())));
    menu_->displayFromSourceView(anchor_);
    QCoreApplication::processEvents();
  }
  // mapTo needs the menu's view to be an ancestor of the row, so this works once the row is in the
  // stack.
  QRect frameInMenu(const std::shared_ptr<QvIMPopMenuItem>& row) {
    return QRect(row->cell()->mapTo(menu_->view(), QPoint(0, 0)), row->cell()->size());
  }

  // Holds the items strongly, so a reported item can be compared after the click.
  std::vector<std::shared_ptr<QvIMPopMenuItem>> chosen_;
};

TEST_F(PopMenuVcTest, RowsShowCheckMarkTitleSubtitleAndTailInTheirLook) {
  struct Case {
    const char* name;
    bool showCheckbox;
    bool checked;
    bool disclose;
    bool checkShown;
    QString image;
    double tailAlpha;
  };
  // The third case is checked but hidden: the image is still the selected one, and the title stays
  // at 34 although no mark is drawn.
  const std::vector<Case> cases = {
      {"checked with the disclose mark", true, true, true, true, "qvim_normal_select", 0.86},
      {"unchecked without it", true, false, false, true, "qvim_normal_unSelect", 0.24},
      {"hidden check mark keeps its space", false, true, false, false, "qvim_normal_select", 0.24},
  };
  QvIMPopMenuItems items;
  for (const Case& c : cases) items.push_back(item(QStringLiteral("全体成员"), c.showCheckbox, c.checked, c.disclose));
  open(items);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    QvIMPopMenuCell* cell = items[i]->cell();
    EXPECT_EQ(cell->model(), items[i]);
    // isHidden() tells the row's own setting, whether or not the windows above it are visible.
    EXPECT_EQ(!cell->checkbox()->isHidden(), c.checkShown);
    EXPECT_EQ(qvim_chrome::imageNameOf(cell->checkbox()), c.image);
    EXPECT_EQ(cell->checkbox()->geometry(), QRect(12, 0, 16, 16));
    // A line of 20 centred on a mark of 16 starts at 8 - 10 = -2.
    EXPECT_EQ(cell->title()->geometry(), QRect(34, -2, 278 - 16 - 34, 20));
    EXPECT_EQ(cell->title()->text(), QStringLiteral("全体成员"));
    EXPECT_EQ(cell->title()->font().pixelSize(), 14);
    // QColor stores alpha as an integer, so 0.66 does not come back exactly.
    EXPECT_NEAR(cell->title()->textColor().alphaF(), 0.66, 0.005);
    EXPECT_EQ(cell->subtitle()->geometry(), QRect(34, 20, 278 - 16 - 34, 20));
    EXPECT_EQ(cell->subtitle()->text(), QStringLiteral("仅主持人可共享"));
    EXPECT_EQ(cell->subtitle()->font().pixelSize(), 12);
    EXPECT_NEAR(cell->subtitle()->textColor().alphaF(), 0.46, 0.005);
    EXPECT_EQ(cell->tailBtn()->geometry(), QRect(278 - 20 - 72, -2, 72, 20));
    const auto& tail = cell->tailBtn()->attributedTitle();
    // Fatal, because the lines below read runs[0].
    ASSERT_EQ(tail.runs.size(), 1u);
    EXPECT_EQ(tail.runs[0].text, QStringLiteral("更多"));
    EXPECT_EQ(tail.runs[0].font.pixelSize(), 12);
    EXPECT_NEAR(tail.runs[0].color.alphaF(), c.tailAlpha, 0.005);
  }
}

// Heading and rows have to add up to the display height: 12 + 16 + 8 = 36 above the stack, then 2
// * 51 = 102, together 138. A gap or an overlap of one pixel fails one of the frames.
TEST_F(PopMenuVcTest, TwoRowsFillTheMenuExactlyUnderTheHeading) {
  const QvIMPopMenuItems items = {item(QStringLiteral("全体成员")), item(QStringLiteral("仅主持人"))};
  open(items);
  ASSERT_TRUE(menu_->popover() && menu_->popover()->isShown());
  EXPECT_EQ(menu_->view()->size(), QSize(278, 138));
  EXPECT_EQ(menu_->titleLbl()->geometry(), QRect(12, 12, 278 - 24, 16));
  EXPECT_EQ(menu_->titleLbl()->text(), QStringLiteral("谁可以共享"));
  EXPECT_NEAR(menu_->titleLbl()->textColor().alphaF(), 0.46, 0.005);
  EXPECT_EQ(menu_->titleLbl()->font().pixelSize(), 12);
  EXPECT_EQ(menu_->stack()->geometry(), QRect(0, 36, 278, 102));
  EXPECT_EQ(frameInMenu(items[0]), QRect(0, 12 + 16 + 8, 278, 51));
  EXPECT_EQ(frameInMenu(items[1]), QRect(0, 36 + 51, 278, 51));
  // QRect::bottom() is the last pixel row inside, so the edge lies one below it.
  EXPECT_EQ(frameInMenu(items[1]).bottom() + 1, 138);
}

TEST_F(PopMenuVcTest, TheRowAndItsTailHandTheItemToItsOwnActionAndTheMenuStaysOpen) {
  const QvIMPopMenuItems items = {item(QStringLiteral("全体成员")), item(QStringLiteral("仅主持人"))};
  open(items);
  auto popover = menu_->popover();
  struct Case {
    const char* name;
    size_t row;
    bool tail;
  };
  // The two cases use different rows, so a report from the wrong row is caught by the comparison
  // with items[c.row].
  for (const Case& c : {Case{"row", 1, false}, Case{"tail button", 0, true}}) {
    SCOPED_TRACE(c.name);
    chosen_.clear();
    QvIMPopMenuCell* cell = items[c.row]->cell();
    testsupport::FlowLogSince log;
    if (c.tail) {
      chrome_test::sendClick(cell->tailBtn(), QPointF(10, 10), QPointF(10, 10));
    } else {
      chrome_test::sendClick(cell, QPointF(60, 30), QPointF(60, 30));
    }
    // This marker has to turn up in the captured text. Without it, an empty capture would also
    // pass the check that the click logged nothing.
    WdSDKFlowLogManager::sharedInstance().insertInfoLog("[test] after the click");
    const std::string written = log.text();
    EXPECT_NE(written.find("[test] after the click"), std::string::npos);
    EXPECT_EQ(written.find("[mac-"), std::string::npos) << "the click logs nothing";
    // Exactly one also means that a click on the tail does not run the action a second time
    // through the row around it.
    ASSERT_EQ(chosen_.size(), 1u);
    EXPECT_EQ(chosen_[0], items[c.row]);
    EXPECT_TRUE(popover->isShown());
  }
}

TEST_F(PopMenuVcTest, WithoutAnActionOrWithAReleaseOutsideTheRowNothingHappens) {
  const QvIMPopMenuItems items = {item(QStringLiteral("全体成员")),
                                  item(QStringLiteral("仅主持人"), true, false, false, false)};
  open(items);
  // Pressed inside, released at y = 71, which is 20 below the row's height of 51.
  chrome_test::sendClick(items[0]->cell(), QPointF(60, 30), QPointF(60, 51 + 20));
  // The same for the tail button, released 30 to the left of it.
  chrome_test::sendClick(items[0]->cell()->tailBtn(), QPointF(10, 10), QPointF(-30, 10));
  // The second item has no action; its row and its tail both have to end quietly in runAction.
  chrome_test::sendClick(items[1]->cell(), QPointF(60, 30), QPointF(60, 30));
  items[1]->cell()->tailBtn()->performClick();
  EXPECT_TRUE(chosen_.empty());
  EXPECT_TRUE(menu_->popover()->isShown());
}

TEST_F(PopMenuVcTest, ThePointerOverARowChangesNeitherItsLookNorTheCursor) {
  const QvIMPopMenuItems items = {item(QStringLiteral("全体成员"))};
  open(items);
  QvIMPopMenuCell* cell = items[0]->cell();
  // Comparing whole pictures catches any hover look, not just a changed fill colour.
  const QImage before = cell->grab().toImage();
  chrome_test::sendEnter(cell, QPointF(60, 30));
  chrome_test::sendMouse(cell, QEvent::MouseMove, QPointF(61, 30));
  EXPECT_EQ(cell->grab().toImage(), before);
  EXPECT_EQ(platform::ui::cursorOf(cell), platform::ui::Cursor::kArrow);
}

TEST_F(PopMenuVcTest, UpdatingAnOpenMenuShowsTheNewHeadingAndRowsAndResizesThePopover) {
  // The list is a temporary, so the menu is the lasting owner of this item. The update below drops
  // it and runs its destructor while the popover is open.
  open({item(QStringLiteral("全体成员"))});
  auto popover = menu_->popover();
  const QvIMPopMenuItems next = {item(QStringLiteral("仅主持人")), item(QStringLiteral("全体成员"))};
  menu_->updateWithDatasource(next, QStringLiteral("共享范围"), QSizeF(278, 138));
  QCoreApplication::processEvents();
  EXPECT_EQ(popover->window()->size(), QSize(278, 138));
  EXPECT_EQ(menu_->titleLbl()->text(), QStringLiteral("共享范围"));
  EXPECT_EQ(menu_->titleStr(), QStringLiteral("谁可以共享")) << "the stored heading stays";
  EXPECT_EQ(menu_->datasource(), next);
  // The second row starts at 36 + 51 = 87.
  EXPECT_EQ(frameInMenu(next[1]), QRect(0, 87, 278, 51));
}

TEST_F(PopMenuVcTest, ItOpensAboveItsViewWithoutArrowAndClosesOnlyOnDismissSelf) {
  open({item(QStringLiteral("全体成员"))});
  auto popover = menu_->popover();
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
  EXPECT_TRUE(popover->shouldHideAnchor());
  EXPECT_TRUE(popover->lightAppearance());
  // The menu's lower edge meets the anchor's upper edge, without a gap for an arrow.
  EXPECT_EQ(popover->window()->geometry().bottom() + 1, anchor_->mapToGlobal(QPoint(0, 0)).y());
  auto* root = static_cast<platform::ui::Box*>(menu_->view());
  EXPECT_EQ(root->fillColor(), QColor(Qt::white));
  EXPECT_EQ(root->cornerRadius(), 4);
  menu_->dismissSelf();
  EXPECT_FALSE(popover->isShown());
  // Dismissing a closed menu has to be allowed; reaching the end of the test is the check.
  menu_->dismissSelf();
}

TEST_F(PopMenuVcTest, PresentingAgainShowsTheMenuInANewPopoverAndClosesTheOldOne) {
  open({item(QStringLiteral("全体成员"))});
  menus_test::expectPresentingAgainMovesToANewPopover(*menu_, anchor_);
}

TEST_F(PopMenuVcTest, AnItemsActionMayCloseAndLetGoOfTheMenuWhichThenSaysItGoes) {
  menus_test::ConsoleLines console;
  std::weak_ptr<QvIMPopMenuVc> weak;
  // The vector keeps the item alive after the menu is gone, so what is tested is the end of the
  // menu and not that of the item.
  const QvIMPopMenuItems items = {QvIMPopMenuItem::create(
      QStringLiteral("全体成员"), QString(), true, true, false, QStringLiteral("更多"),
      [this](const std::shared_ptr<QvIMPopMenuItem>& chosen) {
        chosen_.push_back(chosen);
        menu_->dismissSelf();
        // Runs inside the row's own click: the menu loses the fixture's pointer while runAction is
        // still on the stack.
        menu_.reset();
      })};
  open(items);
  // Taken before the click, since the action empties menu_.
  weak = menu_;
  auto popover = menu_->popover();
  chrome_test::sendClick(items[0]->cell(), QPointF(60, 30), QPointF(60, 30));
  ASSERT_EQ(chosen_.size(), 1u);
  EXPECT_FALSE(popover->isShown());
  // The popover holds the menu, so this local pointer has to go before the menu can be destroyed.
  popover.reset();
  menus_test::settle();
  EXPECT_TRUE(weak.expired());
  // The line comes from the menu's destructor; a count of one shows that it ran once.
  EXPECT_EQ(menus_test::ConsoleLines::lines().count(QStringLiteral("-[QvIMPopMenuVc dealloc]")), 1);
}

}  // namespace
}  // namespace qvim_pop_menu_vc_test
