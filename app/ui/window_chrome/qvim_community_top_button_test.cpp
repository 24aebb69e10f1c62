/*
 * Checks the tab button through its public accessors: geometry, title look, badge text, divider,
 * clicks and hover. Each test builds its own tab, so no state carries over between tests. Pointer
 * input comes from the shared chrome_test helpers and is sent straight to the part under test. The
 * table-driven tests name their rows with SCOPED_TRACE, so a failure tells which case it came
 * from.
 */
#include "app/ui/window_chrome/qvim_community_top_button.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/cursor.h"
#include "platform/ui/tracking_area.h"

#include <gtest/gtest.h>

#include <QFont>

#include <cstdint>
#include <vector>

namespace qvim_community_top_button_test {
namespace {

using chrome_test::sendClick;
using chrome_test::sendEnter;
using chrome_test::sendLeave;
using chrome_test::sendMouse;

// Built with the same fromRgbF call as the tab's own colours, so both sides round alike and can be
// compared exactly.
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }

TEST(CommunityTopButtonTest, PartsSitAtTheirPlacesInATabOfTheBar) {
  QvIMCommunityTopButton tab(true);
  tab.setTitle(QStringLiteral("聊天"));
  tab.resize(120, 32);
  // Qt holds back the resize event of a hidden widget until it is shown, so this is what makes the
  // title take the width of 120.
  tab.show();
  // The title is already the chat title, so this creates the badge and shows it.
  tab.setNoReadNum(3);
  // Vertical places are half of what the height leaves over: (32 - 20) / 2 = 6 for the divider and
  // badge, (32 - 16) / 2 = 8 for the button and title.
  EXPECT_EQ(tab.lineView()->geometry(), QRect(0, 6, 1, 20));
  EXPECT_FALSE(tab.lineView()->isHidden());
  EXPECT_EQ(tab.setBtn()->geometry(), QRect(6, 8, 16, 16));
  EXPECT_EQ(qvim_chrome::imageNameOf(tab.setBtn()), QStringLiteral("qvim_right_tab"));
  EXPECT_EQ(tab.noReadLabel()->geometry(), QRect(6 + 16 + 36, 6, 30, 20));
  // Starts at 26 and is 82 wide, which leaves the 12 pixel margin at the right.
  EXPECT_EQ(tab.titleLab()->geometry(), QRect(6 + 16 + 4, 8, 120 - 12 - 26, 16));
  EXPECT_EQ(tab.setBtnArea()->zone(), QRectF(0, 0, 12, 12)) << "only the top-left 12 x 12 of the button";
  // Wider with one tab: the title follows the right edge.
  tab.resize(360, 32);
  EXPECT_EQ(tab.titleLab()->geometry(), QRect(26, 8, 360 - 12 - 26, 16));
}

TEST(CommunityTopButtonTest, SelectedTitleIsRegularBlueUnselectedBoldBlack) {
  QvIMCommunityTopButton tab(false);
  tab.setTitle(QStringLiteral("字幕"));
  const auto expectLook = [&](bool bold, const QColor& color) {
    EXPECT_EQ(tab.titleLab()->font().weight(), bold ? QFont::Bold : QFont::Normal);
    EXPECT_EQ(tab.titleLab()->font().pixelSize(), 12);
    EXPECT_EQ(tab.titleLab()->textColor(), color);
    EXPECT_EQ(tab.titleLab()->text(), QStringLiteral("字幕"));
  };
  EXPECT_FALSE(tab.isSelect());
  expectLook(true, black(0.86));
  tab.setIsSelect(true);
  expectLook(false, QColor(0x1E, 0x64, 0xFF));
  // Setting a title restyles the label, so this makes sure that the selected look survives it.
  tab.setTitle(QStringLiteral("字幕"));
  expectLook(false, QColor(0x1E, 0x64, 0xFF));
  tab.setIsSelect(false);
  expectLook(true, black(0.86));
}

TEST(CommunityTopButtonTest, OnlyTheChatTabShowsItsCountAndPastNinetyNineShowsNinetyNinePlus) {
  struct Row {
    const char* name;
    const char* title;
    int64_t count;
    bool shown;
    // Null where the text is not checked: for a title other than the chat one, setNoReadNum
    // returns before it sets any.
    const char* text;
  };
  // The rows sit on both sides of each limit: 0 and 1 for showing the badge, 99 and 100 for the
  // overflow text. The attendee and subtitle rows have positive counts, so only their titles can
  // keep the badge hidden.
  for (const Row& row : {Row{"ChatNone", "聊天", 0, false, ""}, Row{"ChatOne", "聊天", 1, true, "1"},
                         Row{"ChatNinetyNine", "聊天", 99, true, "99"}, Row{"ChatHundred", "聊天", 100, true, "99+"},
                         Row{"ChatMany", "聊天", 4321, true, "99+"}, Row{"ChatBelowZero", "聊天", -1, false, ""},
                         Row{"Attendees", "成员·3", 5, false, nullptr}, Row{"AttendeesMany", "成员·3", 100, false, nullptr},
                         Row{"Subtitles", "字幕", 7, false, nullptr}}) {
    SCOPED_TRACE(row.name);
    QvIMCommunityTopButton tab(false);
    tab.setTitle(QString::fromUtf8(row.title));
    tab.setNoReadNum(row.count);
    EXPECT_EQ(tab.noReadNum(), row.count) << "the count is kept whatever shows";
    // noReadLabel creates the badge if needed, but setNoReadNum has already done so for each row.
    EXPECT_EQ(!tab.noReadLabel()->isHidden(), row.shown);
    if (row.text) {
      EXPECT_EQ(tab.noReadLabel()->titleText(), QString::fromUtf8(row.text));
      // The first run is read only for rows whose badge has text.
      if (row.shown) {
        EXPECT_EQ(tab.noReadLabel()->attributedTitle().runs.at(0).color, QColor(Qt::white));
      }
    }
  }
  // Back to zero hides a shown badge; the attendee tab never shows one.
  QvIMCommunityTopButton chat(true);
  chat.setTitle(QStringLiteral("聊天"));
  chat.setNoReadNum(12);
  chat.setNoReadNum(0);
  EXPECT_TRUE(chat.noReadLabel()->isHidden());
  // Hiding alone would leave "12" behind; the empty title shows that the old count was cleared
  // too.
  EXPECT_EQ(chat.noReadLabel()->titleText(), QString());
}

TEST(CommunityTopButtonTest, TheDividerFollowsShowLine) {
  QvIMCommunityTopButton tab(false);
  EXPECT_TRUE(tab.lineView()->isHidden());
  // Sets the value it already has, which takes the early return in setShowLine.
  tab.setShowLine(false);
  EXPECT_TRUE(tab.lineView()->isHidden());
  tab.setShowLine(true);
  EXPECT_FALSE(tab.lineView()->isHidden());
  tab.setShowLine(false);
  EXPECT_TRUE(tab.lineView()->isHidden());
}

TEST(CommunityTopButtonTest, TheTitleSelectsTheMenuButtonOpensAndTheRestOfTheTabDoesNothing) {
  struct Row {
    const char* name;
    int part;  // 0 title, 1 menu button, 2 the tab beside both
    QPoint press;
    QPoint release;
    int taps;
    int menus;
  };
  // The title is 16 high, so a release at y 40 is outside it and must not select. The last two
  // rows send the click to the tab itself, which has no click action of its own.
  for (const Row& row : {Row{"Title", 0, {10, 8}, {10, 8}, 1, 0}, Row{"TitleLetGoOutside", 0, {10, 8}, {10, 40}, 0, 0},
                         Row{"MenuButton", 1, {8, 8}, {8, 8}, 0, 1}, Row{"BesideTheTitle", 2, {115, 4}, {115, 4}, 0, 0},
                         Row{"LeftOfTheButton", 2, {2, 16}, {2, 16}, 0, 0}}) {
    SCOPED_TRACE(row.name);
    QvIMCommunityTopButton tab(false);
    tab.resize(120, 32);
    int taps = 0;
    std::vector<QWidget*> anchors;
    tab.setTapAction([&] { ++taps; });
    tab.setShowPopViewAction([&](QWidget* anchor) { anchors.push_back(anchor); });
    // The three parts have different pointer types, so each is cast to QWidget* to give the
    // conditional a common type.
    QWidget* target = row.part == 0 ? static_cast<QWidget*>(tab.titleLab())
                      : row.part == 1 ? static_cast<QWidget*>(tab.setBtn())
                                      : static_cast<QWidget*>(&tab);
    sendClick(target, row.press, row.release);
    EXPECT_EQ(taps, row.taps);
    // An assertion that stops the test, because anchors[0] below must not be read from an empty
    // vector.
    ASSERT_EQ(static_cast<int>(anchors.size()), row.menus);
    if (row.menus) {
      EXPECT_EQ(anchors[0], tab.setBtn()) << "the menu hangs from the menu button";
    }
  }
  // Without handlers nothing happens, and states other than ended select nothing.
  QvIMCommunityTopButton bare(false);
  bare.resize(120, 32);
  // Calling an empty std::function would throw, so these two clicks cover the checks in onClick
  // and clickSetAction.
  sendClick(bare.titleLab(), QPoint(10, 8), QPoint(10, 8));
  sendClick(bare.setBtn(), QPoint(8, 8), QPoint(8, 8));
  int taps = 0;
  bare.setTapAction([&] { ++taps; });
  bare.onClick(1);
  bare.onClick(2);
  EXPECT_EQ(taps, 0);
  // Calling onClick directly ties the ended state to the value 3; 1 and 2 above left the handler
  // alone.
  bare.onClick(3);
  EXPECT_EQ(taps, 1);
}

// The button is 16 x 16 and its zone 12 x 12, so a strip 4 wide along the right and bottom edges
// belongs to the button but must not react.
TEST(CommunityTopButtonTest, HoverTintsTheMenuButtonOnlyInsideItsTopLeftTwelvePoints) {
  QvIMCommunityTopButton tab(false);
  tab.resize(120, 32);
  QWidget* button = tab.setBtn();
  // Compares the whole colour, so a tint of another strength would not count as lit.
  const auto lit = [&] { return tab.setBtn()->layerBackground() == black(0.08); };
  const auto pointing = [&] { return platform::ui::cursorOf(button) == platform::ui::Cursor::kPointingHand; };
  // In over the lower right corner: nothing.
  sendEnter(button, QPointF(14, 14));
  EXPECT_FALSE(lit());
  EXPECT_FALSE(pointing());
  sendMouse(button, QEvent::MouseMove, QPointF(5, 13));
  EXPECT_FALSE(lit()) << "the lower 4 points";
  sendMouse(button, QEvent::MouseMove, QPointF(13, 5));
  EXPECT_FALSE(lit()) << "the right 4 points";
  sendMouse(button, QEvent::MouseMove, QPointF(5, 5));
  EXPECT_TRUE(lit());
  EXPECT_TRUE(pointing());
  // The pointer leaves the zone but is still on the button, and that alone has to restore the
  // background and the cursor.
  sendMouse(button, QEvent::MouseMove, QPointF(14, 5));
  EXPECT_EQ(tab.setBtn()->layerBackground().alpha(), 0);
  EXPECT_EQ(platform::ui::cursorOf(button), platform::ui::Cursor::kArrow);
  // Enters directly inside the zone, so the tint must come without a move event first.
  sendEnter(button, QPointF(3, 3));
  EXPECT_TRUE(lit());
  // Here the pointer leaves the whole button from inside the zone, the other way for a hover to
  // end.
  sendLeave(button);
  EXPECT_EQ(tab.setBtn()->layerBackground().alpha(), 0);
  EXPECT_EQ(platform::ui::cursorOf(button), platform::ui::Cursor::kArrow);
}

}  // namespace
}  // namespace qvim_community_top_button_test
