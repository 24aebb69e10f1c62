/*
 * Checks the input sheet at two levels: its static text rules on plain strings, and the live sheet
 * through its field and buttons. The text rules run as tables of named rows, with emoji, flags and
 * combining marks written as code points so that the cluster borders are explicit. The sheet tests
 * build their subject with makeSheet() and, where presentation matters, show it on the fixture's
 * root_ and dismiss it at the end. Edits are made with the field's own editing calls, because
 * setText() would bypass the typing rule.
 */
#include "app/ui/dialogs/qvim_input_sheet_vc.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"

#include <QLineEdit>

namespace qvim_input_sheet_vc_test {

using Sheet = std::shared_ptr<QvIMInputSheetVC>;

// Every sheet from makeSheet() has this limit, and the rows that type 50, 51 or 60 characters are
// built around it.
constexpr int64_t kRenameLimit = 50;

// An empty initial text leaves the field empty, and without an action the buttons only close the
// sheet or do nothing.
Sheet makeSheet(const QString& initial = QString(), QvIMInputSheetVC::ActionBlock action = nullptr) {
  return QvIMInputSheetVC::create(QStringLiteral("修改名称"), QString(), initial, QStringLiteral("请输入"),
                                  QStringLiteral("取消"), QStringLiteral("确认修改"), kRenameLimit, std::move(action));
}

// Has to match the sheet's kPaleConfirmHex and kPaleConfirmAlpha; it is spelled out here so that a
// change to either makes the colour checks fail.
QColor paleBlue() { return WdSDKCommonTool::colorFromString("1e64ff", 0.3); }

// --- Text rules --------------------------------------------------------------

struct FilterCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* name;
  QString typed;
  QString kept;
};

// The rules are static and need no window, so the dialog fixture is left out here.
class InputFilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(InputFilterTest, KeepsOnlyWholeAllowedCharacters) {
  EXPECT_EQ(QvIMInputSheetVC::filterInput(GetParam().typed), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InputFilterTest,
    testing::Values(
        FilterCase{"ChineseStays", QStringLiteral("周例会"), QStringLiteral("周例会")},
        FilterCase{"PrintableAsciiStays", QStringLiteral("Ada Byron ~42!"), QStringLiteral("Ada Byron ~42!")},
        FilterCase{"CjkPunctuationStaysFullWidthCommaGoes", QStringLiteral("你好。再见，"), QStringLiteral("你好。再见")},
        FilterCase{"LineBreaksStay", QStringLiteral("a\r\nb\nc"), QStringLiteral("a\r\nb\nc")},
        FilterCase{"SupplementaryIdeographStays", QString::fromUcs4(U"\U00020BB7野家"), QString::fromUcs4(U"\U00020BB7野家")},
        FilterCase{"EmojiGoes", QString::fromUcs4(U"a\U0001F600b"), QStringLiteral("ab")},
        FilterCase{"EmojiWithSkinToneGoesWhole", QString::fromUcs4(U"\U0001F44D\U0001F3FDok"), QStringLiteral("ok")},
        FilterCase{"ZwjFamilyGoesWhole", QString::fromUcs4(U"x\U0001F468\u200D\U0001F469\u200D\U0001F467y"),
                   QStringLiteral("xy")},
        FilterCase{"FlagGoesWhole", QString::fromUcs4(U"\U0001F1E8\U0001F1F3中"), QStringLiteral("中")},
        FilterCase{"KeycapGoesWithItsDigit", QString::fromUcs4(U"1\uFE0F\u20E32"), QStringLiteral("2")},
        FilterCase{"PrecomposedAccentedLetterGoes", QStringLiteral("café"), QStringLiteral("caf")},
        FilterCase{"CombiningAccentTakesItsBaseLetter", QString::fromUcs4(U"cafe\u0301!"), QStringLiteral("caf!")},
        FilterCase{"KanaGoes", QStringLiteral("かな漢字"), QStringLiteral("漢字")},
        FilterCase{"EmptyStaysEmpty", QString(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  QString text;
  // Counted in clusters, not in QChars.
  int64_t limit;
  QString shown;
};

class InputLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(InputLimitTest, CutsAtWholeCharacters) {
  EXPECT_EQ(QvIMInputSheetVC::cutToLimit(GetParam().text, GetParam().limit), GetParam().shown);
}

// Three people held together by two joiners: one cluster of 3 * 2 + 2 = 8 QChars.
const QString kFamily = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
// Two regional indicators, so one cluster of 4 QChars.
const QString kChinaFlag = QString::fromUcs4(U"\U0001F1E8\U0001F1F3");
const QString kJapanFlag = QString::fromUcs4(U"\U0001F1EF\U0001F1F5");
// One code point stored as a surrogate pair, so a cut by QChars could split it.
const QString kSupplementary = QString::fromUcs4(U"\U00020BB7");

// The rows around 50 cover one above, exactly at and one below the limit. For "ab", the family and
// "cd" the offsets are 0, 1, 2, 10, 11, 12, so a limit of 3 keeps the first 10 QChars. The flag
// row puts four regional indicators in a row, which must pair up as two flags and not be cut
// inside one.
INSTANTIATE_TEST_SUITE_P(
    Rows, InputLimitTest,
    testing::Values(
        LimitCase{"SixtyAsciiKeepFifty", QString(60, QChar('a')), 50, QString(50, QChar('a'))},
        LimitCase{"ExactlyAtTheLimitStays", QString(50, QChar('a')), 50, QString(50, QChar('a'))},
        LimitCase{"BelowTheLimitStays", QString(49, QChar('a')), 50, QString(49, QChar('a'))},
        LimitCase{"ChineseCountsOneEach", QString(51, QChar(0x4F1A)), 50, QString(50, QChar(0x4F1A))},
        LimitCase{"SupplementaryIdeographCountsAsOneSeen", kSupplementary.repeated(3), 2, kSupplementary.repeated(2)},
        LimitCase{"ZwjSequenceCountsAsOne", QStringLiteral("ab") + kFamily + QStringLiteral("cd"), 3,
                  QStringLiteral("ab") + kFamily},
        LimitCase{"CutBeforeAZwjSequenceDropsItWhole", QStringLiteral("ab") + kFamily, 2, QStringLiteral("ab")},
        LimitCase{"FlagsNeverSplit", kChinaFlag + kJapanFlag, 1, kChinaFlag},
        LimitCase{"CombiningMarkStaysWithItsLetter", QString::fromUcs4(U"e\u0301f"), 1, QString::fromUcs4(U"e\u0301")},
        LimitCase{"CrLfIsOneCharacter", QStringLiteral("a\r\nb"), 2, QStringLiteral("a\r\n")},
        LimitCase{"LimitZeroEmpties", QStringLiteral("abc"), 0, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The sheet ---------------------------------------------------------------

class InputSheetTest : public MeetingDialogTest {};

TEST_F(InputSheetTest, CardFieldAndButtonsWhereTheyBelong) {
  Sheet sheet = makeSheet();
  QWidget* root = sheet->view();
  EXPECT_EQ(root->size(), QSize(300, 268));
  // Centred in the root: (300 - 260) / 2 = 20 and (268 - 162) / 2 = 53.
  EXPECT_EQ(sheet->contentView()->geometry(), QRect(20, 53, 260, 162));
  EXPECT_EQ(sheet->contentView()->cornerRadius(), 8);
  EXPECT_EQ(sheet->titleLbl()->stringValue(), QStringLiteral("修改名称"));
  EXPECT_EQ(sheet->titleLbl()->y(), 24);
  EXPECT_EQ(sheet->titleLbl()->height(), 18);
  EXPECT_EQ(sheet->inputSuperView()->geometry(), QRect(16, 58, 228, 32));
  EXPECT_EQ(sheet->inputSuperView()->borderColor(), WdSDKCommonTool::colorFromString("1E64FF"));
  EXPECT_EQ(sheet->inputSuperView()->cornerRadius(), 4);
  EXPECT_EQ(sheet->inputText()->geometry(), QRect(8, 6, 212, 20));
  EXPECT_EQ(sheet->inputText()->placeholderText(), QStringLiteral("请输入"));
  // The inner width of 228 less the gap of 2 * 6 leaves 108 for each button, so the second starts
  // at 16 + 108 + 12 = 136.
  EXPECT_EQ(sheet->cancelArea()->geometry(), QRect(16, 114, 108, 32));
  EXPECT_EQ(sheet->confirmArea()->geometry(), QRect(136, 114, 108, 32));
  EXPECT_EQ(sheet->cancelArea()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(sheet->cancelBtn()->titleText(), QStringLiteral("取消"));
  EXPECT_EQ(sheet->confirmBtn()->titleText(), QStringLiteral("确认修改"));
  EXPECT_EQ(sheet->cancelBtn()->geometry().left(), 8);
  EXPECT_EQ(sheet->cancelBtn()->width(), 108 - 16);
  // Opened empty: fully coloured until the first edit.
  EXPECT_EQ(sheet->confirmArea()->fillColor(), QvIMColor::_1e64ff());

  // Only stores the flag; presenting the sheet applies it.
  sheet->setHideCancelBtn(true);
  sheet->presentOnVc(root_);
  // isHidden() reports the widget's own flag, so the check does not depend on the windows above it
  // being visible.
  EXPECT_TRUE(sheet->cancelArea()->isHidden());
  // Confirm takes over the whole inner width of 228 once cancel is gone.
  EXPECT_EQ(sheet->confirmArea()->geometry(), QRect(16, 114, 228, 32));
  EXPECT_EQ(sheet->view()->size(), QSize(260, 162));
  EXPECT_EQ(sheet->presentingViewController(), root_.get());
  sheet->dismiss();
}

// Covers the starting text, which goes in without passing through the typing rule.
TEST_F(InputSheetTest, InitialTextStartsInTheFieldAndIsNotTouchedUntilEdited) {
  Sheet sheet = makeSheet(QStringLiteral("张三"));
  EXPECT_EQ(sheet->inputText()->text(), QStringLiteral("张三"));
  EXPECT_EQ(sheet->inputStr(), QStringLiteral("张三"));
  EXPECT_EQ(sheet->limitCount(), kRenameLimit);
}

struct TypingCase {
  const char* name;
  QString before;
  QString typed;  // inserted at the end, as typing or a paste does
  QString after;
  // Expected to be true only when nothing is left after filtering, however much was typed.
  bool pale;
};

// The parameter comes in through WithParamInterface because the dialog fixture is already a test
// class; TestWithParam would add a second testing::Test base.
class InputTypingTest : public MeetingDialogTest, public testing::WithParamInterface<TypingCase> {};

TEST_P(InputTypingTest, FieldFollowsTheTypingRule) {
  Sheet sheet = makeSheet(GetParam().before);
  QLineEdit* field = sheet->inputText();
  // Puts the cursor at the end without selecting, so the insertion adds to the starting text
  // instead of replacing it.
  field->end(false);
  // Counts as an edit and emits textEdited, which runs the typing rule before the call returns.
  field->insert(GetParam().typed);
  EXPECT_EQ(field->text(), GetParam().after);
  EXPECT_EQ(sheet->confirmArea()->fillColor(), GetParam().pale ? paleBlue() : QvIMColor::_1e64ff());
}

// In the row of the fifty-first character the field is already full, so the cut removes the "x"
// just typed. The flag and family row is pale because filtering leaves nothing, while blanks
// survive and keep the full colour.
INSTANTIATE_TEST_SUITE_P(
    Rows, InputTypingTest,
    testing::Values(
        TypingCase{"PastingSixtyKeepsFifty", QString(), QString(60, QChar('a')), QString(50, QChar('a')), false},
        TypingCase{"TheFiftyFirstIsRemoved", QString(50, QChar(0x4F1A)), QStringLiteral("x"), QString(50, QChar(0x4F1A)),
                   false},
        TypingCase{"EmojiRemovedAtOnce", QStringLiteral("会议"), QString::fromUcs4(U"\U0001F600"), QStringLiteral("会议"),
                   false},
        TypingCase{"OnlyRemovedCharactersLeaveItPale", QString(), kChinaFlag + kFamily, QString(), true},
        TypingCase{"BlanksAreText", QString(), QStringLiteral("   "), QStringLiteral("   "), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputSheetTest, EmptyingTheFieldMakesConfirmPaleAndInert) {
  int calls = 0;
  Sheet sheet = makeSheet(QStringLiteral("a"), [&](bool, const QString&, QvIMInputSheetVC*) { ++calls; });
  sheet->presentOnVc(root_);
  sheet->inputText()->end(false);
  sheet->inputText()->backspace();
  EXPECT_EQ(sheet->confirmArea()->fillColor(), paleBlue());
  // The button can still be clicked when pale; it is the handler's check for empty text that stops
  // it.
  sheet->confirmBtn()->performClick();
  EXPECT_EQ(calls, 0);
  // The refused click must also leave the sheet open for further typing.
  EXPECT_EQ(sheet->presentingViewController(), root_.get());
  sheet->dismiss();
}

struct ResultCase {
  const char* name;
  QString text;
  bool confirm;
  bool reported;  // false: the sheet stays open and the handler is not called
};

class InputResultTest : public MeetingDialogTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(InputResultTest, HandlerRunsOnceBeforeTheSheetCloses) {
  // The handler writes to these locals by reference, and they are declared before the sheet so
  // that they outlive it.
  int calls = 0;
  // Starts as the opposite of the expected answer, so the check below cannot pass unless the
  // handler really set it.
  bool confirmed = !GetParam().confirm;
  QString text;
  bool stillShown = false;
  Sheet sheet = makeSheet(GetParam().text, [&](bool ok, const QString& value, QvIMInputSheetVC* s) {
    ++calls;
    confirmed = ok;
    text = value;
    // Read inside the handler, since this is the only moment that shows whether the call comes
    // before the dismissal.
    stillShown = s->presentingViewController() != nullptr;
  });
  sheet->presentOnVc(root_);
  (GetParam().confirm ? sheet->confirmBtn() : sheet->cancelBtn())->performClick();
  EXPECT_EQ(calls, GetParam().reported ? 1 : 0);
  EXPECT_EQ(sheet->presentingViewController() != nullptr, !GetParam().reported);
  if (GetParam().reported) {
    EXPECT_EQ(confirmed, GetParam().confirm);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_TRUE(stillShown);
  }
  // Closes the sheet in the rows where confirm was refused; in the others it has already been
  // dismissed.
  sheet->dismiss();
}

// The null-like words stop confirm in several spellings and letter cases. The same "null" goes
// through on cancel, which reports the field without checking it.
INSTANTIATE_TEST_SUITE_P(Rows, InputResultTest,
                         testing::Values(ResultCase{"ConfirmHandsTheText", QStringLiteral("李四"), true, true},
                                         ResultCase{"ConfirmOfBlanksIsAccepted", QStringLiteral("  "), true, true},
                                         ResultCase{"ConfirmOfEmptyDoesNothing", QString(), true, false},
                                         ResultCase{"ConfirmOfNullWordDoesNothing", QStringLiteral("null"), true, false},
                                         ResultCase{"ConfirmOfAngleNullDoesNothing", QStringLiteral("<Null>"), true, false},
                                         ResultCase{"ConfirmOfParenNullDoesNothing", QStringLiteral("(NULL)"), true, false},
                                         ResultCase{"CancelHandsWhateverIsThere", QStringLiteral("null"), false, true},
                                         ResultCase{"CancelOfEmptyReportsNo", QString(), false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace qvim_input_sheet_vc_test
