/*
 * Opens real menus from a button, sends clicks and hover events to their rows, and checks frames,
 * texts, reports and lifetimes. The fixture's open builds the menu, records what its handler hears
 * and presents it; frames of rows are then read in the coordinates of the menu's root. Expected
 * frames are written as plain numbers and not taken from the menu's constants, so a changed
 * constant shows up here.
 */
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/cursor.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qvim_attendee_pop_menu_test {
namespace {

using Items = QvIMAttendeePopMenuItems;

// checked comes before line here, the other way round from the item's constructor.
std::shared_ptr<QvIMAttendeePopMenuItem> item(const QString& title, const QString& sub = QString(), bool checked = false,
                                              bool line = false, bool red = false) {
  return std::make_shared<QvIMAttendeePopMenuItem>(title, sub, line, checked, red);
}

// A row's frame in the menu's root view.
QRect frameInMenu(QvIMAttendeePopMenu& menu, const std::shared_ptr<QvIMAttendeePopMenuItem>& row) {
  // The row's own position is relative to the stack, so it is mapped to the root to count the
  // heading's 28 too.
  return QRect(row->cell()->mapTo(menu.view(), QPoint(0, 0)), row->cell()->size());
}

// A window with the settings button the menu hangs from.
class AttendeePopMenuTest : public menus_test::AnchoredMenuFixture<QvIMAttendeePopMenu> {
 public:

  // The settings menu of the attendee panel: 278 wide, 36 per row + 32.
  void open(const Items& items, QSizeF size = QSizeF()) {
    // Without a size each row is taken as 36 high, so two give 32 + 72 = 104; a list with
    // subtitles has to pass its own size, with 44 for those rows.
    if (size.isEmpty()) size = QSizeF(278, 32 + 36 * static_cast<double>(items.size()));
    menu_ = QvIMAttendeePopMenu::create(QStringLiteral("会议设置"), items, size);
    menu_->setChangeSelectAction([this](long index, bool state) {
      reports_.emplace_back(index, state);
      // Looked up during the report, so shownAtReport_ tells whether the menu closes before or
      // after its handler runs.
      auto popover = menu_->popover();
      shownAtReport_.push_back(popover && popover->isShown());
    });
    menu_->displayFromSourceView(anchor_);
    QCoreApplication::processEvents();
  }
  void clickRow(const std::shared_ptr<QvIMAttendeePopMenuItem>& row, QPointF releaseAt = QPointF(40, 18)) {
    // The press, at (40, 18), is inside a row of either height; only the release point can move
    // out of it.
    chrome_test::sendClick(row->cell(), QPointF(40, 18), releaseAt);
  }

  std::vector<std::pair<long, bool>> reports_;
  // Whether the popover was still up as each report came.
  std::vector<bool> shownAtReport_;
};

TEST_F(AttendeePopMenuTest, RowsShowTheirCheckImageSubtitleAndSeparator) {
  struct Case {
    const char* name;
    QString title;
    QString subtitle;
    bool checked;
    bool line;
    QString image;
    bool subtitleShown;
    int height;
  };
  // The near misses matter: a trailing blank loses the lock image, "(null)" counts as no subtitle,
  // and a lone blank counts as one and makes the row 44 high.
  const std::vector<Case> cases = {
      {"checked lock row", QStringLiteral("锁定会议"), QString(), true, true, "qvim_lock_select", false, 36},
      {"checked other row", QStringLiteral("开启等候室"), QString(), true, false, "qvim_normal_select", false, 36},
      {"lock title with a blank", QStringLiteral("锁定会议 "), QString(), true, false, "qvim_normal_select", false, 36},
      {"unchecked lock row", QStringLiteral("锁定会议"), QString(), false, false, "qvim_normal_unSelect", false, 36},
      {"empty subtitle", QStringLiteral("全体静音"), QStringLiteral(""), false, false, "qvim_normal_unSelect", false, 36},
      {"null-like subtitle", QStringLiteral("全体静音"), QStringLiteral("(null)"), false, false, "qvim_normal_unSelect",
       false, 36},
      {"blank subtitle", QStringLiteral("全体静音"), QStringLiteral(" "), false, false, "qvim_normal_unSelect", true, 44},
      {"real subtitle", QStringLiteral("允许成员自我解除静音"), QStringLiteral("成员入会后可自行开麦"), true, true,
       "qvim_normal_select", true, 44},
  };
  Items items;
  for (const Case& c : cases) items.push_back(item(c.title, c.subtitle, c.checked, c.line));
  // Comes to 32 + 6 * 36 + 2 * 44 = 336, so the rows fill the stack with nothing left over.
  int height = 32;
  for (const Case& c : cases) height += c.height;
  open(items, QSizeF(278, height));
  // The rows start under the heading and touch, so each height moves the next row down; the last
  // one ends at 332, 4 above the bottom.
  int top = 28;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    QvIMAttendeePopMenuCell* cell = items[i]->cell();
    EXPECT_EQ(qvim_chrome::imageNameOf(cell->checkbox()), c.image);
    EXPECT_EQ(cell->checkbox()->geometry(), QRect(12, 10, 16, 16));
    EXPECT_EQ(cell->isSelect(), c.checked);
    EXPECT_EQ(cell->title()->text(), c.title);
    EXPECT_EQ(cell->title()->font().pixelSize(), 14);
    EXPECT_NEAR(cell->title()->textColor().alphaF(), 0.66, 0.005);
    EXPECT_EQ(cell->title()->geometry(), QRect(34, 8, 278 - 12 - 34, 20));
    EXPECT_EQ(!cell->subTitle()->isHidden(), c.subtitleShown);
    if (c.subtitleShown) {
      EXPECT_EQ(cell->subTitle()->text(), c.subtitle);
      EXPECT_EQ(cell->subTitle()->font().pixelSize(), 11);
      EXPECT_NEAR(cell->subTitle()->textColor().alphaF(), 0.46, 0.005);
      EXPECT_EQ(cell->subTitle()->geometry(), QRect(36, 30, 278 - 6 - 36, 14));
    }
    EXPECT_EQ(!cell->line()->isHidden(), c.line);
    EXPECT_EQ(cell->line()->geometry(), QRect(0, c.height - 1, 278, 1));
    EXPECT_EQ(frameInMenu(*menu_, items[i]), QRect(0, top, 278, c.height));
    top += c.height;
  }
}

TEST_F(AttendeePopMenuTest, TwoPlainRowsFillTheMenuExactlyUnderTheHeading) {
  const Items items = {item(QStringLiteral("锁定会议"), {}, true), item(QStringLiteral("开启等候室"))};
  open(items, QSizeF(278, 104));
  ASSERT_TRUE(menu_->popover() && menu_->popover()->isShown());
  EXPECT_EQ(menu_->view()->size(), QSize(278, 104));
  EXPECT_EQ(menu_->titleT()->geometry().topLeft(), QPoint(12, 12));
  EXPECT_EQ(menu_->titleT()->height(), 16);
  EXPECT_EQ(menu_->titleT()->text(), QStringLiteral("会议设置"));
  EXPECT_NEAR(menu_->titleT()->textColor().alphaF(), 0.46, 0.005);
  EXPECT_EQ(menu_->titleT()->font().pixelSize(), 12);
  EXPECT_EQ(menu_->stack()->geometry(), QRect(0, 28, 278, 104 - 28 - 4)) << "28 below the top, 4 above the bottom";
  EXPECT_EQ(frameInMenu(*menu_, items[0]), QRect(0, 28, 278, 36));
  EXPECT_EQ(frameInMenu(*menu_, items[1]), QRect(0, 64, 278, 36));
  // bottom() is the last pixel inside, 64 + 36 - 1 = 99, hence the 1.
  EXPECT_EQ(frameInMenu(*menu_, items[1]).bottom() + 1 + 4, 104) << "4 below the last row";
}

TEST_F(AttendeePopMenuTest, TheRedFlagChangesNothingInTheRow) {
  // Both rows have the same text and state, so the flag is the only thing that could tell the
  // images apart.
  const Items items = {item(QStringLiteral("开启等候室"), QStringLiteral("新成员先进等候室"), true, true, false),
                       item(QStringLiteral("开启等候室"), QStringLiteral("新成员先进等候室"), true, true, true)};
  open(items, QSizeF(278, 32 + 2 * 44));
  const QImage plain = items[0]->cell()->grab().toImage();
  const QImage red = items[1]->cell()->grab().toImage();
  // Two null images would compare equal, so an empty grab has to fail first.
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(plain, red);
}

TEST_F(AttendeePopMenuTest, AClickReportsTheRowWithTheOppositeStateOnceAndCloses) {
  struct Case {
    const char* name;
    size_t row;
    bool checked;
  };
  for (const Case& c : {Case{"checked first row asks for off", 0, true}, Case{"unchecked second row asks for on", 1, false}}) {
    SCOPED_TRACE(c.name);
    // Both rounds share the fixture, so the reports of the first must go before the second counts
    // its own.
    reports_.clear();
    const Items items = {item(QStringLiteral("锁定会议"), {}, c.row == 0 && c.checked),
                         item(QStringLiteral("开启等候室"), {}, c.row == 1 && c.checked)};
    open(items);
    // Held here because the test still asks for its state after the click has closed it.
    auto popover = menu_->popover();
    testsupport::FlowLogSince log;
    clickRow(items[c.row]);
    // A known line written after the click proves that the log is being read; without it, finding
    // nothing would say nothing.
    WdSDKFlowLogManager::sharedInstance().insertInfoLog("[test] after the click");
    const std::string written = log.text();
    EXPECT_NE(written.find("[test] after the click"), std::string::npos);
    EXPECT_EQ(written.find("[mac-"), std::string::npos) << "the click logs nothing";
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], std::make_pair(static_cast<long>(c.row), !c.checked));
    EXPECT_EQ(shownAtReport_, std::vector<bool>{true}) << "the caller hears of the choice before the menu closes";
    shownAtReport_.clear();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(items[c.row]->checked(), c.checked) << "the caller applies the change";
    EXPECT_EQ(items[c.row]->cell()->isSelect(), c.checked);
    QCoreApplication::sendPostedEvents();
  }
}

TEST_F(AttendeePopMenuTest, AClickReleasedOutsideTheRowDoesNothing) {
  const Items items = {item(QStringLiteral("锁定会议")), item(QStringLiteral("开启等候室"))};
  open(items);
  // 46 is 10 below the first row and inside the second, so the test also shows that the release
  // does not choose the row it lands on.
  clickRow(items[0], QPointF(40, 36 + 10));
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(menu_->popover()->isShown());
}

TEST_F(AttendeePopMenuTest, WithoutAHandlerAClickOnlyCloses) {
  const Items items = {item(QStringLiteral("锁定会议"))};
  open(items);
  // Cleared after the rows were built, so the click must look the handler up at that moment.
  menu_->setChangeSelectAction(nullptr);
  auto popover = menu_->popover();
  clickRow(items[0]);
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(popover->isShown());
}

TEST_F(AttendeePopMenuTest, HoverTintsTheRowWithThePointingHandAndLeavingRestoresIt) {
  const Items items = {item(QStringLiteral("锁定会议"))};
  open(items);
  menus_test::expectHoverTintsAndLeavingRestores(items[0]->cell(), QPointF(40, 18));
}

TEST_F(AttendeePopMenuTest, UpdatingAnOpenMenuReplacesTheRowsAndResizesThePopover) {
  const Items first = {item(QStringLiteral("锁定会议"))};
  open(first);
  auto popover = menu_->popover();
  const Items second = {item(QStringLiteral("开启等候室")), item(QStringLiteral("全体静音"), QStringLiteral("含新成员"))};
  // One plain row and one with a subtitle: 32 + 36 + 44 = 112.
  menu_->updateWithDatasource(second, QSizeF(278, 32 + 36 + 44));
  QCoreApplication::processEvents();
  EXPECT_EQ(popover->contentSize(), QSizeF(278, 112));
  EXPECT_EQ(popover->window()->size(), QSize(278, 112));
  EXPECT_EQ(menu_->datasource(), second);
  // first still owns the old row, so its widget is there to be asked for its parent.
  EXPECT_NE(first[0]->cell()->parentWidget(), static_cast<QWidget*>(menu_->stack())) << "the old row left the menu";
  EXPECT_EQ(frameInMenu(*menu_, second[0]), QRect(0, 28, 278, 36));
  EXPECT_EQ(frameInMenu(*menu_, second[1]), QRect(0, 64, 278, 44));
  clickRow(second[1]);
  ASSERT_EQ(reports_.size(), 1u);
  // The index counts in the new list, and the row was unchecked, so it asks for on.
  EXPECT_EQ(reports_[0], std::make_pair(1L, true));
}

TEST_F(AttendeePopMenuTest, ItOpensAnchoredAboveTheButtonWithoutArrowAndDismissSelfTwiceIsHarmless) {
  // The list is a temporary, so the menu alone keeps these items and their rows.
  open({item(QStringLiteral("锁定会议")), item(QStringLiteral("开启等候室"))});
  auto popover = menu_->popover();
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
  EXPECT_TRUE(popover->shouldHideAnchor());
  EXPECT_TRUE(popover->lightAppearance());
  // bottom() + 1 is the first pixel below the popover, so the popover ends exactly where the
  // button begins.
  EXPECT_EQ(popover->window()->geometry().bottom() + 1, anchor_->mapToGlobal(QPoint(0, 0)).y());
  menu_->dismissSelf();
  EXPECT_FALSE(popover->isShown());
  menu_->dismissSelf();
  EXPECT_FALSE(popover->isShown());
}

TEST_F(AttendeePopMenuTest, EachRowIsAnnouncedOnTheConsoleAndTheMenuSaysWhenItGoes) {
  // Made before the menu, since it records only what is written after its construction.
  menus_test::ConsoleLines console;
  const Items items = {item(QStringLiteral("锁定会议")), item(QStringLiteral("开启等候室"))};
  open(items);
  EXPECT_EQ(menus_test::ConsoleLines::lines().filter(QStringLiteral("i = ")),
            (QStringList{QStringLiteral("i = 0"), QStringLiteral("i = 1")}));
  // A caller that lets go of the menu inside the choice.
  std::weak_ptr<QvIMAttendeePopMenu> weak = menu_;
  // Drops the fixture's pointer while the click is still being handled; the menu has to last until
  // its own code has returned.
  menu_->setChangeSelectAction([this](long index, bool state) {
    reports_.emplace_back(index, state);
    menu_.reset();
  });
  clickRow(items[1]);
  EXPECT_EQ(reports_, (std::vector<std::pair<long, bool>>{{1, true}}));
  // Runs the delayed deletions, as a popover not yet deleted could still hold the menu.
  menus_test::settle();
  EXPECT_TRUE(weak.expired()) << "nothing of its own keeps it once its popover closed";
  EXPECT_EQ(menus_test::ConsoleLines::lines().count(QStringLiteral("-[QvIMAttendeePopMenu dealloc]")), 1);
}

TEST_F(AttendeePopMenuTest, PresentingAgainShowsTheMenuInANewPopoverAndClosesTheOldOne) {
  open({item(QStringLiteral("锁定会议"))});
  menus_test::expectPresentingAgainMovesToANewPopover(*menu_, anchor_);
}

TEST_F(AttendeePopMenuTest, ItemsKeepTheirRowsForANewMenuOnceTheOldOneHasGone) {
  const Items items = {item(QStringLiteral("锁定会议"), {}, true), item(QStringLiteral("开启等候室"))};
  open(items);
  menu_->dismissSelf();
  menu_.reset();
  // The first menu has to be wholly gone here, so that its destructor has given the rows back
  // before the second takes them.
  menus_test::settle();
  open(items);
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(items[i]->cell());
    EXPECT_EQ(items[i]->cell()->parentWidget(), static_cast<QWidget*>(menu_->stack()));
    EXPECT_EQ(frameInMenu(*menu_, items[i]), QRect(0, 28 + 36 * static_cast<int>(i), 278, 36));
  }
  clickRow(items[0]);
  EXPECT_EQ(reports_, (std::vector<std::pair<long, bool>>{{0, false}}));
}

TEST(AttendeePopMenuEmptyTest, NoRowsGiveAWhiteRoundedPanelOfTheDisplaySize) {
  auto menu = QvIMAttendeePopMenu::create(QStringLiteral("会议设置"), {}, QSizeF(278, 32));
  // No popover here: asking for the view is enough to load it and run the first update.
  auto* root = static_cast<platform::ui::Box*>(menu->view());
  // 32 is the 28 above the stack and the 4 below, so the stack gets no height.
  EXPECT_EQ(menu->preferredContentSize(), QSizeF(278, 32));
  EXPECT_EQ(root->fillColor(), QColor(Qt::white));
  EXPECT_EQ(root->cornerRadius(), 4);
  EXPECT_TRUE(root->clipsToBounds());
}

}  // namespace
}  // namespace qvim_attendee_pop_menu_test
