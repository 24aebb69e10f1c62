/*
 * Checks the more menu through its real widgets: row drawing, panel and slot geometry, click
 * rules, rebuilding while open, hover, lifetime and repeated presenting. The tests build items,
 * present the menu against the fixture's anchor_, send mouse events to a cell and then read the
 * popover, the log or the indexes gathered in chosen. Where closing has delayed effects, settle
 * runs before they are checked.
 */
#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "platform/ui/cursor.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointer>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace qvim_more_pop_menu_test {
namespace {

using menus_test::MenuFixture;

std::shared_ptr<QvIMMorePopMenuItem> item(const QString& text, bool line = false, QColor color = QColor(Qt::black)) {
  return std::make_shared<QvIMMorePopMenuItem>(text, line, color);
}

// Each title carries its index, so a log line tells which row was clicked: row 1 reads "摄像头 1".
QvIMMorePopMenuItems rows(int count) {
  QvIMMorePopMenuItems out;
  for (int i = 0; i < count; ++i) out.push_back(item(QStringLiteral("摄像头 %1").arg(i)));
  return out;
}

// Menus made here report into chosen through a handler that captures the fixture, so a test can
// compare the reported indexes directly.
class MorePopMenuTest : public MenuFixture {
 public:
  std::shared_ptr<QvIMMorePopMenu> menu(const QvIMMorePopMenuItems& items, QSizeF size) {
    auto made = std::make_shared<QvIMMorePopMenu>(items, size);
    made->setChangeSelectAction([this](long index) { chosen.push_back(index); });
    return made;
  }
  std::vector<long> chosen;
};

// Presents a one-row menu for each case and compares the drawn cell with the item's data. The last
// case has a text past the width limit, which checks the cap and the tag's place after a cut
// title.
TEST_F(MorePopMenuTest, RowsShowTextInItsColourTheSeparatorAndTheTagEightPointsAfterTheText) {
  struct Row {
    const char* name;
    QString text;
    QColor color;
    bool line;
    bool tag;
  };
  const QString longText = QString(40, QChar(0x8bbe));  // far wider than 194 points
  for (const Row& row : {Row{"PlainBlack", QStringLiteral("设为主持人"), QColor(Qt::black), false, false},
                         Row{"RedWithSeparator", QStringLiteral("移出会议"), QColor(0xFF, 0x47, 0x54), true, false},
                         Row{"TaggedDevice", QStringLiteral("FaceTime 高清摄像头"), QColor(Qt::black), false, true},
                         Row{"TaggedTextAtTheLimit", longText, QColor(Qt::black), true, true}}) {
    SCOPED_TRACE(row.name);
    auto one = item(row.text, row.line, row.color);
    one->setShowTag(row.tag);
    // 48 is the 16 of top and bottom inset plus one slot of 32.
    auto shown = menu({one}, QSizeF(447, 48));
    shown->displayFromSourceView(anchor_);
    QvIMMorePopMenuCell* cell = one->cell();
    const auto& styled = cell->title()->attributedStringValue();
    // Stops here on a mismatch, since runs[0] is read below.
    ASSERT_EQ(styled.runs.size(), 1u);
    EXPECT_EQ(styled.string(), row.text);
    EXPECT_EQ(styled.runs[0].color, row.color);
    EXPECT_EQ(styled.runs[0].font.pixelSize(), 14);
    // isVisibleTo(cell) asks for the line's own flag within the row, whatever the state of the
    // windows around it.
    EXPECT_EQ(cell->lineView()->isVisibleTo(cell), row.line);
    // The line is the bottom pixel of a row 28 high, hence y 27, and spans the full width.
    EXPECT_EQ(cell->lineView()->geometry(), QRect(0, 27, 447, 1));
    EXPECT_EQ(cell->tagView()->isVisibleTo(cell), row.tag);
    const QRect title = cell->title()->geometry();
    EXPECT_EQ(title.left(), 12);
    EXPECT_EQ(title.height(), 18);
    EXPECT_EQ(title.top(), (28 - 18) / 2) << "centred in the row";
    const double textWidth = platform::ui::TextField::textWidth(styled);
    EXPECT_EQ(title.width(), std::min(194, int(std::ceil(textWidth))));
    const QRect tag = cell->tagView()->geometry();
    // QRect::right() is left + width - 1, so 1 is added back. For the capped title: 12 + 194 - 1 =
    // 205, and the tag starts at 205 + 1 + 8 = 214.
    EXPECT_EQ(tag.left(), title.right() + 1 + 8) << "8 points after the text";
    EXPECT_EQ(tag.size(), QSize(36, 18));
    // Title and tag are both 18 high, so equal centres mean equal tops.
    EXPECT_EQ(tag.center().y(), title.center().y());
    EXPECT_EQ(cell->tagView()->tagstr().string(), QStringLiteral("异常"));
    EXPECT_EQ(cell->tagView()->tagstr().runs[0].color, QvIMColor::_ffc229());
    EXPECT_EQ(cell->tagView()->tagstr().runs[0].font.pixelSize(), 12);
    shown->dismissSelf();
  }
}

// Heights follow 16 + 32 per row, so three rows need 112. The empty case takes a free height of 80
// and checks that a menu without rows still presents at its given size.
TEST_F(MorePopMenuTest, ThePanelHasTheDisplaySizeAndRowsOfTwentyEightInSlotsOfThirtyTwo) {
  struct Row {
    const char* name;
    int rows;
    QSizeF size;
  };
  for (const Row& row : {Row{"AttendeeRow", 3, QSizeF(137, 16 + 3 * 32)},
                         Row{"DeviceSettings", 4, QSizeF(447, 16 + 4 * 32)},
                         Row{"Empty", 0, QSizeF(137, 80)}}) {
    SCOPED_TRACE(row.name);
    const QvIMMorePopMenuItems items = rows(row.rows);
    auto shown = menu(items, row.size);
    auto popover = shown->displayFromSourceView(anchor_);
    // The checks below dereference the popover, so a missing one ends the test here.
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_TRUE(popover->shouldHideAnchor());
    EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
    EXPECT_EQ(popover->appearance(), platform::ui::Popover::Appearance::kVibrantLight);
    EXPECT_EQ(popover->placedSide(), platform::ui::ScreenSide::kBelow) << "on the min-Y edge";
    EXPECT_EQ(popover->contentSize(), row.size);
    EXPECT_EQ(popover->window()->size(), row.size.toSize());
    EXPECT_EQ(shown->preferredContentSize(), row.size);
    auto* panel = static_cast<platform::ui::Box*>(shown->view());
    EXPECT_EQ(panel->size(), row.size.toSize());
    EXPECT_EQ(panel->fillColor(), QColor(Qt::white));
    EXPECT_EQ(panel->cornerRadius(), 4);
    EXPECT_TRUE(panel->clipsToBounds());
    // The stack leaves 8 above and 8 below: a panel of 112 gives it 96.
    EXPECT_EQ(shown->stack()->geometry(), QRect(0, 8, int(row.size.width()), int(row.size.height()) - 16));
    EXPECT_EQ(shown->stack()->arrangedSubviews().size(), size_t(row.rows));
    for (int i = 0; i < row.rows; ++i) {
      QvIMMorePopMenuCell* cell = items[i]->cell();
      EXPECT_EQ(cell->parentWidget(), shown->stack());
      // The stack's height is shared evenly, 96 / 3 = 32 per slot, and a fixed row of 28 sits
      // centred with 2 above it. Row 2 therefore starts at 2 + 64 = 66.
      EXPECT_EQ(cell->geometry(), QRect(0, 2 + 32 * i, int(row.size.width()), 28)) << i;
    }
    shown->dismissSelf();
    EXPECT_FALSE(shown->isShown());
  }
}

// Pressed and released with `button`, sent to the child under the press.
void clickWith(QWidget* row, const QPoint& press, const QPoint& release, Qt::MouseButton button) {
  // childAt finds the label or tag under the press, as real delivery would; it returns null over
  // bare row, and then the row itself is the target.
  QWidget* target = row->childAt(press);
  if (!target) target = row;
  // Both events go to the widget that was pressed, even when the release lies elsewhere, because
  // Qt keeps sending the mouse to the pressed widget until the button is up.
  for (const auto& [type, at] : {std::pair{QEvent::MouseButtonPress, press}, std::pair{QEvent::MouseButtonRelease, release}}) {
    // Points are given in the row's coordinates and translated to the target's; a release outside
    // the row, such as x = -40, stays outside after the translation.
    const QPointF local(target->mapFrom(row, at));
    // On release the button is named as the cause but no longer counted among those held, as in
    // Qt's own events.
    QMouseEvent event(type, local, target->mapToGlobal(local), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
}

// Clicks the middle of three rows, so a wrong index in either direction would show. Cases that do
// not count must leave the menu open, the handler uncalled and the log without a click line.
TEST_F(MorePopMenuTest, AClickCountsOnlyWhenReleasedInsideTheRowItStartedOn) {
  struct Row {
    const char* name;
    QPoint press;
    QPoint release;
    bool counts;
    Qt::MouseButton button = Qt::LeftButton;
  };
  // Slots are 32 apart, so adding 32 to y lands on the same spot of the next row.
  for (const Row& row : {Row{"OnTheTitle", QPoint(20, 14), QPoint(22, 14), true},
                         Row{"OnTheRowBesideTheText", QPoint(130, 14), QPoint(130, 14), true},
                         Row{"ReleasedOnTheNextRow", QPoint(20, 14), QPoint(20, 14 + 32), false},
                         Row{"ReleasedOutsideTheMenu", QPoint(20, 14), QPoint(-40, 14), false},
                         Row{"RightButtonChoosesNothing", QPoint(20, 14), QPoint(20, 14), false, Qt::RightButton},
                         Row{"MiddleButtonChoosesNothing", QPoint(20, 14), QPoint(20, 14), false, Qt::MiddleButton}}) {
    SCOPED_TRACE(row.name);
    chosen.clear();
    const QvIMMorePopMenuItems items = rows(3);
    auto shown = menu(items, QSizeF(137, 112));
    std::vector<bool> openDuringChoice;
    // Replaces the fixture's handler to record also whether the menu is still open at the moment
    // of the choice. Capturing by reference avoids a menu that holds itself through its handler.
    shown->setChangeSelectAction([&](long index) {
      chosen.push_back(index);
      openDuringChoice.push_back(shown->isShown());
    });
    shown->displayFromSourceView(anchor_, platform::ui::RectEdge::kMaxY);
    // Started after presenting, so only what the click writes is examined.
    testsupport::FlowLogSince log;
    clickWith(items[1]->cell(), row.press, row.release, row.button);
    if (row.counts) {
      EXPECT_EQ(chosen, std::vector<long>{1});
      EXPECT_EQ(openDuringChoice, std::vector<bool>{true}) << "the choice is reported before the menu closes";
      EXPECT_FALSE(shown->isShown());
      EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] 更多弹框 点击:摄像头 1"), 1u);
    } else {
      EXPECT_TRUE(chosen.empty());
      EXPECT_TRUE(shown->isShown());
      EXPECT_FALSE(log.has("更多弹框 点击"));
    }
    shown->dismissSelf();
    settle();
  }
}

// Builds the menu directly, because menu() would install a handler. A click must still log and
// close without one.
TEST_F(MorePopMenuTest, WithoutAHandlerAClickLogsTheTextShownThenAndCloses) {
  auto first = item(QStringLiteral("720P"));
  auto shown = std::make_shared<QvIMMorePopMenu>(QvIMMorePopMenuItems{first}, QSizeF(447, 48));
  shown->displayFromSourceView(anchor_);
  // Changed after the row was drawn: the row still shows the old text.
  first->setTitleStr(QStringLiteral("1080P"));
  // The item now says 1080P, but no updateCell has run, so the label and therefore the log still
  // say 720P.
  testsupport::FlowLogSince log;
  click(first->cell(), QPoint(20, 14), QPoint(20, 14));
  EXPECT_TRUE(log.has("[mac-rtc] 更多弹框 点击:720P"));
  EXPECT_FALSE(log.has("1080P"));
  EXPECT_FALSE(shown->isShown());
}

// updateCell draws the row but sets no action; only a menu does that. onClick then returns before
// it reaches the log.
TEST_F(MorePopMenuTest, ARowOutsideAnyMenuHasNoActionAndAClickOnItWritesNothing) {
  auto lone = item(QStringLiteral("视频设置"));
  lone->updateCell();
  testsupport::FlowLogSince log;
  click(lone->cell(), QPoint(20, 14), QPoint(20, 14));
  EXPECT_FALSE(log.has("更多弹框"));
}

// Goes from two rows to three while open. One old item is kept and moves from index 1 to 0, the
// other is dropped, and two are new, so reuse, removal and renumbering are covered together.
TEST_F(MorePopMenuTest, UpdatingAnOpenMenuReplacesItsRowsAndResizesThePopover) {
  const QvIMMorePopMenuItems before = rows(2);
  auto shown = menu(before, QSizeF(137, 80));
  auto popover = shown->displayFromSourceView(anchor_);
  // Used only for comparing addresses. The new stack is created while the old one still exists, so
  // the two cannot share an address.
  platform::ui::StackView* oldStack = shown->stack();
  // Becomes null if the row is deleted, which the checks after the update rely on.
  QPointer<QWidget> dropped = before[0]->cell();
  QvIMMorePopMenuItems after = {before[1], item(QStringLiteral("1080P")), item(QStringLiteral("720P"))};
  shown->updateWithDatasource(after, QSizeF(447, 112));
  settle();
  ASSERT_TRUE(shown->isShown());
  EXPECT_NE(shown->stack(), oldStack);
  int stacks = 0;
  // Counts only direct children of the panel, where each stack is parented.
  for (QObject* child : shown->view()->children()) stacks += dynamic_cast<platform::ui::StackView*>(child) != nullptr;
  EXPECT_EQ(stacks, 1) << "the old stack left the panel";
  EXPECT_TRUE(!dropped || !shown->view()->isAncestorOf(dropped)) << "a dropped row is no longer shown";
  // cell() would create a new widget if the old one were gone, and that would differ from the null
  // in dropped; equality shows the row survived.
  EXPECT_EQ(before[0]->cell(), dropped.data()) << "but its item keeps it";
  EXPECT_EQ(shown->datasource(), after);
  EXPECT_EQ(shown->displaySize(), QSizeF(447, 112));
  EXPECT_EQ(popover->contentSize(), QSizeF(447, 112));
  EXPECT_EQ(popover->window()->size(), QSize(447, 112));
  std::vector<QWidget*> expected;
  for (const auto& one : after) expected.push_back(one->cell());
  EXPECT_EQ(shown->stack()->arrangedSubviews(), expected) << "a kept row moves into the new stack";
  EXPECT_EQ(before[1]->cell()->geometry(), QRect(0, 2, 447, 28));
  // The kept row now answers for its new place.
  click(before[1]->cell(), QPoint(20, 14), QPoint(20, 14));
  // The row was second before the update; 0 shows that its action was bound again.
  EXPECT_EQ(chosen, std::vector<long>{0});
}

TEST_F(MorePopMenuTest, HoverTintsTheRowAndShowsThePointingHandLeavingRestoresBoth) {
  auto one = item(QStringLiteral("设为联席主持人"));
  auto shown = menu({one}, QSizeF(137, 48));
  shown->displayFromSourceView(anchor_);
  menus_test::expectHoverTintsAndLeavingRestores(one->cell(), QPointF(20, 14));
}

// The handler drops the caller's only pointer while the menu is in the middle of reporting the
// choice. The popover's own hold must carry the menu through, and end once the popover has
// finished closing.
TEST_F(MorePopMenuTest, ACallerMayLetGoOfTheMenuInsideTheChoiceItGoesOnceItsPopoverCloses) {
  menus_test::ConsoleLines console;
  auto held = menu(rows(2), QSizeF(137, 80));
  std::weak_ptr<QvIMMorePopMenu> weak = held;
  held->setChangeSelectAction([&](long index) {
    chosen.push_back(index);
    held.reset();
  });
  held->displayFromSourceView(anchor_);
  // Fetched beforehand, because held is null once the handler has run.
  QvIMMorePopMenuCell* cell = held->datasource()[0]->cell();
  click(cell, QPoint(20, 14), QPoint(20, 14));
  EXPECT_EQ(chosen, std::vector<long>{0});
  // Must hold before weak.lock() is dereferenced on the next line.
  ASSERT_FALSE(weak.expired()) << "the closing popover still holds it";
  EXPECT_FALSE(weak.lock()->isShown());
  settle();
  EXPECT_TRUE(weak.expired());
  // The line printed by the menu's destructor confirms that it really ran.
  EXPECT_TRUE(menus_test::ConsoleLines::lines().contains(QStringLiteral("-[QvIMMorePopMenu dealloc]")));
}

// One menu has one view, so a second presentation must take it over from the first popover. The
// view's parent is checked again after settle, when the first popover's delayed closing work could
// otherwise have pulled it away.
TEST_F(MorePopMenuTest, PresentingAgainShowsTheMenuInANewPopoverAndClosesTheOldOne) {
  auto shown = menu(rows(2), QSizeF(137, 80));
  auto first = shown->displayFromSourceView(anchor_);
  auto second = shown->displayFromSourceView(anchor_, platform::ui::RectEdge::kMaxY);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->isShown());
  EXPECT_TRUE(second->isShown());
  EXPECT_EQ(shown->popover(), second);
  EXPECT_EQ(shown->view()->parentWidget(), second->frameView());
  EXPECT_EQ(second->placedSide(), platform::ui::ScreenSide::kAbove);
  settle();
  EXPECT_EQ(shown->view()->parentWidget(), second->frameView()) << "the old popover's end leaves the view alone";
}

}  // namespace
}  // namespace qvim_more_pop_menu_test
