/*
 * Checks the two-button card through its public pieces: clicks reach the right action, the
 * confirmation form stacks and centres its parts, longer text makes it taller, and optional
 * content ends up visible in the card. The parameterised tests take their rows from small case
 * structs, while one plain test compares two heights. Each test owns a fresh root widget, and the
 * card's pointers are used while that root lives.
 */
#include "app/ui/dialogs/qvim_two_button_card.h"

#include "platform/ui/box.h"
#include "platform/ui/button.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include <memory>
#include <string>
#include <vector>

namespace {

// `calls` is the full list expected after one click, so a handler that runs twice or the other
// button's handler running as well fails the comparison.
struct ClickCase {
  const char* name;
  bool confirm;
  std::vector<std::string> calls;
};

class TwoButtonCardClickTest : public testing::TestWithParam<ClickCase> {};

TEST_P(TwoButtonCardClickTest, EachButtonRunsOnlyItsOwnAction) {
  auto root = std::make_unique<QWidget>();
  std::vector<std::string> calls;
  // The null last argument means no layout callback: a click needs no geometry, and build accepts
  // an empty function.
  const QvIMTwoButtonCard card = QvIMTwoButtonCard::build(
      root.get(), QvIMTwoButtonCard::formStyle(), [&] { calls.push_back("cancel"); },
      [&] { calls.push_back("confirm"); }, nullptr);
  (GetParam().confirm ? card.confirmBtn : card.cancelBtn)->performClick();
  EXPECT_EQ(calls, GetParam().calls);
}

// The row names become part of the test names, which googletest allows to hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TwoButtonCardClickTest,
                         testing::Values(ClickCase{"Cancel", false, {"cancel"}},
                                         ClickCase{"Confirm", true, {"confirm"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormCase {
  const char* name;
  QString message;
  bool confirmOnly;
};

class TwoButtonCardFormTest : public testing::TestWithParam<FormCase> {};

// What the user sees of the confirmation form: the card in the middle of the
// dialog, the title over the message over the buttons, cancel left of
// confirm (or confirm alone across the card), and the card re-laid out when
// the dialog changes size.
TEST_P(TwoButtonCardFormTest, TitleOverMessageOverButtons) {
  const FormCase& row = GetParam();
  auto root = std::make_unique<QWidget>();
  // Declared before build because the callback captures it by reference. If the callback fires
  // during build, the card is still empty and layoutForm returns at once.
  QvIMTwoButtonCard card;
  card = QvIMTwoButtonCard::build(root.get(), QvIMTwoButtonCard::formStyle(), nullptr, nullptr,
                                  [&card, &row] { card.layoutForm(row.confirmOnly); });
  card.titleLbl->setStringValue(QStringLiteral("结束会议"));
  card.msgLbl->setStringValue(row.message);
  root->resize(400, 300);
  root->show();
  // The texts were set after build, and changing a text does not run the layout callback, so the
  // form is laid out here with the final texts.
  card.layoutForm(row.confirmOnly);

  const QRect box = card.contentView->geometry();
  EXPECT_EQ(box.width(), QvIMTwoButtonCard::kFormWidth);
  // The one pixel of tolerance covers the integer halving in both the layout and QRect::center().
  EXPECT_NEAR(box.center().x(), root->rect().center().x(), 1);
  EXPECT_NEAR(box.center().y(), root->rect().center().y(), 1);
  EXPECT_EQ(box.size(), card.formSize());

  const QRect title = card.titleLbl->geometry();
  const QRect message = card.msgLbl->geometry();
  const QRect confirm = card.confirmArea->geometry();
  EXPECT_LE(title.bottom(), message.top());
  EXPECT_LE(message.bottom(), confirm.top());
  EXPECT_LE(confirm.bottom(), box.height());
  // A button's geometry is relative to its area, so it is compared with the area's rectangle moved
  // to the origin.
  EXPECT_TRUE(QRect(QPoint(), confirm.size()).contains(card.confirmBtn->geometry()));
  if (row.confirmOnly) {
    EXPECT_EQ(confirm.left(), QvIMTwoButtonCard::kSideInset);
    EXPECT_EQ(confirm.width(), box.width() - 2 * QvIMTwoButtonCard::kSideInset);
  } else {
    const QRect cancel = card.cancelArea->geometry();
    EXPECT_EQ(cancel.top(), confirm.top());
    EXPECT_EQ(cancel.height(), confirm.height());
    // QRect::right() is left + width - 1, hence the extra -1. With a 260 wide card cancel's
    // right() is 123 and confirm starts at 136, so the gap is 136 - 123 - 1 = 12, twice the half
    // gap of 6.
    EXPECT_EQ(confirm.left() - cancel.right() - 1, 2 * QvIMTwoButtonCard::kHalfGap);
    EXPECT_TRUE(QRect(QPoint(), cancel.size()).contains(card.cancelBtn->geometry()));
  }

  // No explicit layoutForm this time: the card can move to the new centre only through the
  // callback given to build.
  root->resize(600, 500);
  EXPECT_NEAR(card.contentView->geometry().center().x(), root->rect().center().x(), 1);
  EXPECT_NEAR(card.contentView->geometry().center().y(), root->rect().center().y(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TwoButtonCardFormTest,
    testing::Values(FormCase{"ShortMessageTwoButtons", QStringLiteral("确定结束会议吗？"), false},
                    FormCase{"LongMessageTwoButtons", QString(120, QChar(0x4F1A)), false},
                    FormCase{"ConfirmAlone", QStringLiteral("会议已锁定"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TwoButtonCardTest, LongerMessageMakesATallerCard) {
  auto root = std::make_unique<QWidget>();
  const QvIMTwoButtonCard card = QvIMTwoButtonCard::build(root.get(), QvIMTwoButtonCard::formStyle(), nullptr,
                                                          nullptr, nullptr);
  card.titleLbl->setStringValue(QStringLiteral("提示"));
  card.msgLbl->setStringValue(QStringLiteral("一行"));
  // formSize measures the current texts on each call, so the two heights can be compared without
  // showing or laying out the card.
  const int oneLine = card.formSize().height();
  card.msgLbl->setStringValue(QString(120, QChar(0x4F1A)));
  EXPECT_GT(card.formSize().height(), oneLine);
}

struct BodyCase {
  const char* name;
  bool withMessage;
  bool withMiddle;
};

class TwoButtonCardBodyTest : public testing::TestWithParam<BodyCase> {};

// What the dialog puts between the texts and the buttons lives in the card
// and shows with it; without a message there is no message text.
TEST_P(TwoButtonCardBodyTest, MiddleShowsInTheCard) {
  const BodyCase& row = GetParam();
  auto root = std::make_unique<QWidget>();
  QCheckBox* middle = nullptr;
  QvIMTwoButtonCard::Style style;
  style.withMessage = row.withMessage;
  // The lambda writes to the local `middle` by reference, which works because build calls
  // addMiddle before it returns.
  if (row.withMiddle) style.addMiddle = [&](platform::ui::Box* card) { middle = new QCheckBox(card); };
  const QvIMTwoButtonCard card = QvIMTwoButtonCard::build(root.get(), style, nullptr, nullptr, nullptr);
  // isVisible() is true only when the ancestors are shown too, so root has to be shown before the
  // checks below.
  root->show();

  EXPECT_EQ(card.msgLbl != nullptr, row.withMessage);
  // Stops the test here if the middle widget's presence is wrong, since the null check below would
  // otherwise skip its checks.
  ASSERT_EQ(middle != nullptr, row.withMiddle);
  if (middle) {
    EXPECT_TRUE(card.contentView->isAncestorOf(middle));
    EXPECT_TRUE(middle->isVisible());
  }
  EXPECT_TRUE(card.cancelBtn->isVisible());
  EXPECT_TRUE(card.confirmBtn->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Rows, TwoButtonCardBodyTest,
                         testing::Values(BodyCase{"MessageOnly", true, false},
                                         BodyCase{"MessageAndMiddle", true, true},
                                         BodyCase{"MiddleInsteadOfMessage", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
