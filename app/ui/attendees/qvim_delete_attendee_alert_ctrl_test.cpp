/*
 * Checks the removal dialog from the outside: card geometry and colours, the texts of the four
 * removals, and what the owner is told after each way of closing. Plain fixture tests cover single
 * situations, while two parameterised suites run tables of rows, one for texts and one for button
 * presses. The fixture supplies root_, on which dialogs are presented, and share(), which decides
 * whether the dialog appears on root_ or in a window of its own.
 */
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QCheckBox>

#include <optional>
#include <string>

namespace {

using Dialog = std::shared_ptr<QvIMDeleteAttendeeAlertCtrl>;
using Removal = QvIMDeleteAttendeeAlertCtrl::Removal;

class DeleteAttendeeAlertTest : public MeetingDialogTest {};

TEST_F(DeleteAttendeeAlertTest, CardLayoutAndLook) {
  Dialog dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(Removal::kAttendeeFromList, "王小明", nullptr);
  EXPECT_EQ(dialog->view()->size(), QSize(300, 268));
  // The card is centred in the root view: (300 - 260) / 2 = 20 and (268 - 180) / 2 = 44.
  EXPECT_EQ(dialog->contentView()->geometry(), QRect(20, 44, 260, 180));
  EXPECT_EQ(dialog->contentView()->cornerRadius(), 8);
  EXPECT_EQ(dialog->contentView()->fillColor(), QColor(Qt::white));
  // The width is the card's 260 less 16 on both sides.
  EXPECT_EQ(dialog->titleLbl()->geometry(), QRect(16, 24, 228, 18));
  EXPECT_EQ(dialog->titleLbl()->attributedStringValue().runs.front().color, QvIMColor::_black086());
  // The top is the title's 24 + 18 plus the gap of 8.
  EXPECT_EQ(dialog->contentLab()->geometry(), QRect(16, 50, 228, 32));
  EXPECT_EQ(dialog->contentLab()->maximumNumberOfLines(), 2);
  EXPECT_EQ(dialog->contentLab()->attributedStringValue().runs.front().color, QvIMColor::_black066());

  // The top is the detail's 50 + 32 plus the gap of 13. The box has no text of its own; the label
  // beside it, msgLbl(), carries the words.
  EXPECT_EQ(dialog->checkbox()->geometry(), QRect(49, 95, 16, 16));
  EXPECT_TRUE(dialog->checkbox()->text().isEmpty());
  EXPECT_FALSE(dialog->checkbox()->isChecked());
  EXPECT_EQ(dialog->msgLbl()->stringValue(), QStringLiteral("不允许再次加入本会议"));
  EXPECT_EQ(dialog->msgLbl()->geometry().left(), 49 + 16 + 4);
  // QRect::center() rounds to whole pixels, so two centred items of different heights may differ
  // by one.
  EXPECT_NEAR(dialog->msgLbl()->geometry().center().y(), dialog->checkbox()->geometry().center().y(), 1);

  // Each side gets half of 260 - 2 * 16 = 228, less half a gap: 114 - 6 = 108. The confirm area
  // starts at 16 + 108 + 12 = 136, and both sit at 180 - 16 - 32 = 132.
  EXPECT_EQ(dialog->cancelArea()->geometry(), QRect(16, 132, 108, 32));
  EXPECT_EQ(dialog->confirmArea()->geometry(), QRect(136, 132, 108, 32));
  EXPECT_EQ(dialog->cancelArea()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(dialog->cancelArea()->cornerRadius(), 4);
  EXPECT_EQ(dialog->confirmArea()->fillColor(), QvIMColor::_ff4754());
  // The button lies inside its area, in the area's own coordinates, with 8 free on the left and on
  // the right.
  EXPECT_EQ(dialog->cancelBtn()->geometry().left(), 8);
  EXPECT_EQ(dialog->cancelBtn()->geometry().width(), 108 - 16);
  EXPECT_NEAR(dialog->confirmBtn()->geometry().center().y(), 16, 1);
}

TEST_F(DeleteAttendeeAlertTest, LongTextsKeepTheCardSize) {
  // Uses create() directly, since createForRemoval() has fixed titles and shortens names, and
  // could not produce texts this long.
  Dialog dialog = QvIMDeleteAttendeeAlertCtrl::create(QString(40, QChar(0x79FB)), QString(200, QChar(0x79FB)),
                                                      QString(30, QChar(0x53D6)), QString(30, QChar(0x786E)),
                                                      nullptr);
  dialog->presentOnVc(root_);
  // Once presented, the view has the size of the card, 260 x 180, and no longer the 300 x 268 it
  // has before.
  EXPECT_EQ(dialog->view()->size(), QSize(260, 180));
  EXPECT_EQ(dialog->titleLbl()->height(), 18);
  EXPECT_EQ(dialog->contentLab()->height(), 32);
  EXPECT_EQ(dialog->cancelArea()->width(), 108);
  EXPECT_EQ(dialog->confirmArea()->width(), 108);
  dialog->dismiss();
}

// One row of the texts table. `name` becomes part of the test's name, so it must be unique in its
// table and hold only letters, digits and underscores.
struct TextsCase {
  const char* name;
  Removal removal;
  std::string person;
  const char* title;
  const char* detail;
  const char* confirm;
};

class DeleteAttendeeTextsTest : public MeetingDialogTest, public testing::WithParamInterface<TextsCase> {};

TEST_P(DeleteAttendeeTextsTest, TitleDetailAndButtons) {
  const TextsCase& row = GetParam();
  Dialog dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(row.removal, row.person, nullptr);
  EXPECT_EQ(dialog->titleStr(), QString::fromUtf8(row.title));
  // The title is checked twice because it is kept as a string and also shown in the label.
  EXPECT_EQ(dialog->titleLbl()->stringValue(), QString::fromUtf8(row.title));
  EXPECT_EQ(dialog->contentLab()->stringValue(), QString::fromUtf8(row.detail));
  EXPECT_EQ(dialog->cancelBtn()->titleText(), QStringLiteral("取消"));
  EXPECT_EQ(dialog->confirmBtn()->titleText(), QString::fromUtf8(row.confirm));
  EXPECT_EQ(dialog->msgLbl()->stringValue(), QStringLiteral("不允许再次加入本会议"));
}

// 30 Latin letters, 24 + 1 CJK, an emoji pair straddling unit 24.
const std::string kThirty = "abcdefghijklmnopqrstuvwxyzABCD";
// Exactly at the limit, so no dots may appear.
const std::string kTwentyFour = "abcdefghijklmnopqrstuvwx";
// 25 characters make 25 UTF-16 units but 75 bytes in UTF-8; a limit counted in bytes would cut
// this after eight characters.
const std::string kTwentyFiveCjk = "一二三四五六七八九十一二三四五六七八九十一二三四五";
// 23 letters, then an emoji that takes units 24 and 25, then "z": 26 units. Cutting after unit 24
// would split the pair, so the expected result keeps 23 letters.
const std::string kEmojiAt24 = "abcdefghijklmnopqrstuvw\xF0\x9F\x98\x80z";

// The rows come in pairs around the limits: 24 stays whole and 25 is cut in the attendee texts, 20
// stays whole and 21 is cut for the waiting room.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeleteAttendeeTextsTest,
    testing::Values(
        TextsCase{"ListStraightQuotes", Removal::kAttendeeFromList, "王小明", "移除参会人",
                  "确定将\"王小明\"移出会议？", "确定移除"},
        TextsCase{"TileCurlyQuotes", Removal::kAttendeeFromTile, "王小明", "移除参会人",
                  "确定将\u201c王小明\u201d移出会议？", "确定移除"},
        TextsCase{"WaitingPersonStraightQuotes", Removal::kWaitingPerson, "李四", "移除", "确定将\"李四\"移出等候室？",
                  "确定移除"},
        TextsCase{"EverybodyWaitingHasNoName", Removal::kAllWaiting, "ignored", "全部移除",
                  "确定移除当前等候室全部成员？", "全部移除"},
        TextsCase{"ThirtyCharacterNameCutAt24", Removal::kAttendeeFromList, kThirty, "移除参会人",
                  "确定将\"abcdefghijklmnopqrstuvwx...\"移出会议？", "确定移除"},
        TextsCase{"TwentyFourStaysWhole", Removal::kAttendeeFromTile, kTwentyFour, "移除参会人",
                  "确定将\u201cabcdefghijklmnopqrstuvwx\u201d移出会议？", "确定移除"},
        TextsCase{"TwentyFiveCjkCutAt24", Removal::kAttendeeFromList, kTwentyFiveCjk, "移除参会人",
                  "确定将\"一二三四五六七八九十一二三四五六七八九十一二三四...\"移出会议？", "确定移除"},
        TextsCase{"EmojiAcrossTheCutStaysWholeOrOut", Removal::kAttendeeFromList, kEmojiAt24, "移除参会人",
                  "确定将\"abcdefghijklmnopqrstuvw...\"移出会议？", "确定移除"},
        TextsCase{"WaitingNameOf21CutAt20", Removal::kWaitingPerson, "abcdefghijklmnopqrstu", "移除",
                  "确定将\"abcdefghijklmnopqrst...\"移出等候室？", "确定移除"},
        TextsCase{"WaitingNameOf20StaysWhole", Removal::kWaitingPerson, "abcdefghijklmnopqrst", "移除",
                  "确定将\"abcdefghijklmnopqrst\"移出等候室？", "确定移除"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Press { kConfirm, kTickThenConfirm, kCancel, kTickThenCancel };

// One row of the results table: which removal, whether the screen is being shared, what is pressed
// and what the owner should receive.
struct ResultCase {
  const char* name;
  Removal removal;
  bool sharing;
  Press press;
  std::optional<bool> result;  // empty: the callback must not run
};

class DeleteAttendeeResultTest : public MeetingDialogTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(DeleteAttendeeResultTest, OwnerHearsOnlyAConfirmWithTheBoxState) {
  const ResultCase& row = GetParam();
  // Set before the dialog is presented, as the sharing state decides where it appears.
  share(row.sharing);
  int calls = 0;
  bool value = false;
  bool openDuringCallback = false;
  // The callback reads this variable by reference when the button is clicked, so it is enough to
  // fill it after the dialog exists and before the click.
  QvIMDeleteAttendeeAlertCtrl* shown = nullptr;
  Dialog dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(row.removal, "王小明", [&](bool notAllowJoin) {
    ++calls;
    value = notAllowJoin;
    auto own = shown->presentWindow();
    // Covers both ways of showing: presented by a controller, or in its own visible window. The
    // owner must be called while the dialog is still open.
    openDuringCallback = shown->presentingViewController() != nullptr || (own && own->isVisible());
  });
  shown = dialog.get();
  dialog->presentOnVc(root_);
  // Taken before the click, so that the same window can be checked for being hidden afterwards.
  auto window = dialog->presentWindow();
  // An ASSERT, because the later window checks are skipped when there is no window and would then
  // pass without testing it.
  ASSERT_EQ(window != nullptr, row.sharing);
  EXPECT_EQ(root_->presentedViewControllers().size(), row.sharing ? 0u : 1u);
  if (row.press == Press::kTickThenConfirm || row.press == Press::kTickThenCancel) dialog->checkbox()->click();
  const bool cancel = row.press == Press::kCancel || row.press == Press::kTickThenCancel;
  (cancel ? dialog->cancelBtn() : dialog->confirmBtn())->performClick();

  // Tests whether a result is expected, not its value: a row with `false` still needs exactly one
  // call, and only an empty row needs none.
  EXPECT_EQ(calls, row.result ? 1 : 0);
  if (row.result) {
    EXPECT_EQ(value, *row.result);
    EXPECT_TRUE(openDuringCallback);
  }
  // Holds in both modes: the presented dialog has gone, and the one with its own window was never
  // in this list.
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  if (window) {
    EXPECT_FALSE(window->isVisible());
  }
}

// The first seven rows present on root_, the last three in a separate window. Cancel rows include
// a ticked box, since the tick alone must not reach the owner.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeleteAttendeeResultTest,
    testing::Values(
        ResultCase{"ListConfirmUntickedAllowsRejoin", Removal::kAttendeeFromList, false, Press::kConfirm, false},
        ResultCase{"ListConfirmTickedRefusesRejoin", Removal::kAttendeeFromList, false, Press::kTickThenConfirm, true},
        ResultCase{"TileConfirmTicked", Removal::kAttendeeFromTile, false, Press::kTickThenConfirm, true},
        ResultCase{"WaitingPersonConfirmUnticked", Removal::kWaitingPerson, false, Press::kConfirm, false},
        ResultCase{"AllWaitingConfirmTicked", Removal::kAllWaiting, false, Press::kTickThenConfirm, true},
        ResultCase{"CancelSaysNothing", Removal::kAttendeeFromList, false, Press::kCancel, std::nullopt},
        ResultCase{"TickedCancelSaysNothing", Removal::kWaitingPerson, false, Press::kTickThenCancel, std::nullopt},
        ResultCase{"OwnWindowConfirmTicked", Removal::kAttendeeFromTile, true, Press::kTickThenConfirm, true},
        ResultCase{"OwnWindowConfirmUnticked", Removal::kAllWaiting, true, Press::kConfirm, false},
        ResultCase{"OwnWindowCancelSaysNothing", Removal::kAttendeeFromList, true, Press::kTickThenCancel,
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A null callback is allowed: confirming with the box ticked closes the dialog and calls nobody.
TEST_F(DeleteAttendeeAlertTest, WithoutCallbackConfirmOnlyCloses) {
  Dialog dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(Removal::kAllWaiting, "", nullptr);
  dialog->presentOnVc(root_);
  dialog->checkbox()->click();
  dialog->confirmBtn()->performClick();
  EXPECT_TRUE(root_->presentedViewControllers().empty());
}

TEST_F(DeleteAttendeeAlertTest, WhileSharingAWindowOfItsOwnTitledWithTheTitle) {
  share(true);
  Dialog dialog = QvIMDeleteAttendeeAlertCtrl::createForRemoval(Removal::kWaitingPerson, "李四", nullptr);
  dialog->presentOnVc(root_);
  auto window = dialog->presentWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kHUDWindow);
  EXPECT_EQ(window->title(), QStringLiteral("移除"));
  // The window takes the size of the card, 260 x 180, and is centred on the main screen.
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(260, 180)));
  EXPECT_TRUE(window->isVisible());
  // Closing from code must hide the window just as a button press does.
  dialog->dismiss();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
