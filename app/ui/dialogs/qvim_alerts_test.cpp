/*
 * Checks two alert kinds: the focus alert, shown as a sheet or in its own window while sharing,
 * and the common alert, shown from a window or with none. Layout tests compare heights and button
 * frames with numbers written out, while result tests press buttons and record each reported
 * answer in a vector, so a missing or repeated report fails as surely as a wrong one. In both
 * alerts the right or confirming button reports true and the left one false.
 */
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QAbstractButton>
#include <QPushButton>

namespace {

using Alert = std::shared_ptr<QvIMFocusViewAlertCtrl>;

class FocusAlertTest : public MeetingDialogTest {};

// An empty string and the literal texts "(null)" and "<null>" all count as no message: no content
// label is created, and the card keeps its 180 height.
TEST_F(FocusAlertTest, WithoutMessageTheCardIs180High) {
  for (const char* none : {"", "(null)", "<null>"}) {
    Alert alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("网络异常"), QString::fromLatin1(none),
                                                 QStringLiteral("离开会议"), QStringLiteral("重连"), false);
    EXPECT_EQ(alert->viewHeight(), 180) << none;
    EXPECT_EQ(alert->contentLbl(), nullptr);
  }
}

// The expected height comes from the font's measured line height, so it does not depend on the
// installed font. The fixed part is 192, which is 12 more than the card without a message.
TEST_F(FocusAlertTest, MessageAddsItsMeasuredHeightPlus192) {
  // Fifty full-width characters at size 11 should wrap at width 228: about 20 fit on a line,
  // giving lines of 20, 20 and 10. The line count is asserted before the height so that a
  // different wrap is reported as such.
  const QString threeLines = QString(50, QChar(0x4F1A));
  Alert alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("进入会议失败"), threeLines, QStringLiteral("离开会议"),
                                               QStringLiteral("重试"), false);
  const platform::ui::AttributedString line(QStringLiteral("会"), platform::ui::systemFont(11), Qt::black);
  const double oneLine = platform::ui::TextField::textHeight(line, 228, platform::ui::LineBreakMode::kWordWrapping);
  ASSERT_EQ(alert->contentLbl()->lineCount(228), 3);
  EXPECT_DOUBLE_EQ(alert->viewHeight(), 3 * oneLine + 192);
  alert->view()->show();
  EXPECT_EQ(alert->contentLbl()->geometry().topLeft(), QPoint(16, 20 + 64 + 20 + 16 + 10));
}

// On the 260 wide card the left button spans 16 to 126 and the right one 134 to 244, each 110 wide
// with a gap of 8. QRect::right() is the last pixel inside the rectangle, hence the + 1 where an
// edge is meant.
TEST_F(FocusAlertTest, ButtonsSideBySideOrRightAloneOverTheFullWidth) {
  Alert two = QvIMFocusViewAlertCtrl::create(QStringLiteral("服务异常，请稍后重试"), QString(),
                                             QStringLiteral("离开会议"), QStringLiteral("重连"), false);
  two->view()->show();
  const QRect left = two->leftBtn()->parentWidget()->geometry();
  const QRect right = two->rightBtn()->parentWidget()->geometry();
  EXPECT_EQ(left, QRect(16, 180 - 16 - 28, 126 - 16, 28));
  EXPECT_EQ(right.left() - (left.right() + 1), 8);
  EXPECT_EQ(right.right() + 1, 260 - 16);

  // The last argument asks for a single button. The left text is still passed, yet no left button
  // exists, and the right one takes 260 - 2 * 16 = 228.
  Alert one = QvIMFocusViewAlertCtrl::create(QStringLiteral("服务异常，请稍后重试"), QString(),
                                             QStringLiteral("离开会议"), QStringLiteral("重试"), true);
  one->view()->show();
  EXPECT_EQ(one->leftBtn(), nullptr);
  EXPECT_EQ(one->rightBtn()->parentWidget()->geometry(), QRect(16, 136, 228, 28));
}

TEST_F(FocusAlertTest, SharingGivesAnUntitledCentredWindowAndActivates) {
  share(true);
  Alert alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("网络异常"), QString(), QStringLiteral("离开会议"),
                                               QStringLiteral("重连"), false);
  // The request count is cumulative, so it is read just before presenting and only the difference
  // is checked.
  const int activations = platform::ui::activationRequestCount();
  alert->presentOnVc(root_);
  auto window = alert->presentWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->title().isEmpty());
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(260, 180)));
  EXPECT_EQ(platform::ui::activationRequestCount(), activations + 1);
  alert->dismiss();
  EXPECT_FALSE(window->isVisible());
}

// One row picks the presentation, sheet or own window, and the button to press. The expected
// answer is the value of right itself.
struct AlertResultCase {
  const char* name;
  bool sharing;
  bool right;
};

class FocusAlertResultTest : public MeetingDialogTest, public testing::WithParamInterface<AlertResultCase> {};

// Both presentations must be gone by the time the block runs, so the state is sampled inside the
// block; checking after the click could not tell which came first. The sheet is judged by its
// presenting controller, the window by its visibility, and a missing window counts as closed.
TEST_P(FocusAlertResultTest, LeftNoRightYesOnceAfterClosing) {
  share(GetParam().sharing);
  Alert alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("网络异常"), QStringLiteral("请检查网络设置"),
                                               QStringLiteral("离开会议"), QStringLiteral("重连"), false);
  std::vector<bool> results;
  bool closedFirst = false;
  QvIMFocusViewAlertCtrl* raw = alert.get();
  alert->setResultBlock([&](bool yes) {
    results.push_back(yes);
    auto window = raw->presentWindow();
    closedFirst = raw->presentingViewController() == nullptr && (!window || !window->isVisible());
  });
  alert->presentOnVc(root_);
  (GetParam().right ? alert->rightBtn() : alert->leftBtn())->performClick();
  // Comparing with a one-element vector checks both the value and that the block ran exactly once.
  EXPECT_EQ(results, std::vector<bool>{GetParam().right});
  EXPECT_TRUE(closedFirst);
}

INSTANTIATE_TEST_SUITE_P(Rows, FocusAlertResultTest,
                         testing::Values(AlertResultCase{"SheetLeftReportsNo", false, false},
                                         AlertResultCase{"SheetRightReportsYes", false, true},
                                         AlertResultCase{"WindowLeftReportsNo", true, false},
                                         AlertResultCase{"WindowRightReportsYes", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The buttons field lists the expected texts in the order of alertButtons(), confirming button
// first.
struct CommonButtonsCase {
  const char* name;
  QString left;
  QString right;
  std::vector<QString> buttons;
};

// These alerts are built but not shown, so the plain gtest base is enough and no meeting window is
// set up.
class CommonAlertButtonsTest : public testing::TestWithParam<CommonButtonsCase> {};

// An empty right text falls back to 确认, and an empty left text adds no button. With 取消 on the left
// and nothing on the right the list is therefore 确认, 取消. The first button is also the default one.
TEST_P(CommonAlertButtonsTest, FirstButtonIsTheRightTextOrConfirm) {
  QvIMCommonAlertView alert(QStringLiteral("确定为所有人设置焦点视频？"), QString(), GetParam().left,
                            GetParam().right, nullptr);
  std::vector<QString> texts;
  for (QAbstractButton* button : alert.alertButtons()) texts.push_back(button->text());
  EXPECT_EQ(texts, GetParam().buttons);
  EXPECT_EQ(static_cast<QAbstractButton*>(alert.defaultButton()), alert.alertButtons().front());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommonAlertButtonsTest,
    testing::Values(CommonButtonsCase{"NoTextsGiveConfirmAlone", "", "", {QStringLiteral("确认")}},
                    CommonButtonsCase{"LeftOnlyGivesConfirmAndLeft",
                                      QStringLiteral("取消"),
                                      "",
                                      {QStringLiteral("确认"), QStringLiteral("取消")}},
                    CommonButtonsCase{"BothTexts",
                                      QStringLiteral("取消"),
                                      QStringLiteral("设置"),
                                      {QStringLiteral("设置"), QStringLiteral("取消")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Hiding the alert counts as an answer, and which one depends on the button count. With one button
// the last is also the confirming one, so true is reported; with two the last is the left button,
// so false is.
TEST_F(FocusAlertTest, CommonAlertHideSelfPressesTheLastButton) {
  struct Row {
    const char* name;
    QString left;
    bool expected;
  };
  for (const Row& row : {Row{"OneButtonReportsYes", QString(), true}, Row{"TwoButtonsReportNo", "取消", false}}) {
    std::vector<bool> results;
    auto* alert = QvIMCommonAlertView::createWithMessageLeftButton(QStringLiteral("提示"), row.left, QString(),
                                                                   [&](bool yes) { results.push_back(yes); });
    alert->showFromWindow(meeting_->window());
    alert->hideSelf();
    EXPECT_EQ(results, std::vector<bool>{row.expected}) << row.name;
    // The create functions of this alert return a raw pointer that the test deletes itself, unlike
    // the shared pointer of the focus alert.
    delete alert;
  }
}

// With no parent window the show call blocks until a button is pressed, so the answer is already
// recorded when it returns.
TEST_F(FocusAlertTest, CommonAlertWithoutWindowReturnsAfterTheAnswer) {
  std::vector<bool> results;
  QvIMCommonAlertView* alert = QvIMCommonAlertView::createWithMessage(QStringLiteral("提示"), QStringLiteral("好"),
                                                                      [&](bool yes) { results.push_back(yes); });
  // The click has to be queued before the show call, because nothing after that call runs until
  // the alert is answered. The empty check inside the task confirms that merely showing the alert
  // reports nothing. Capturing results by reference is fine since the blocked call keeps this
  // frame alive.
  platform::dispatch::mainQueue()->async([alert, &results] {
    EXPECT_TRUE(results.empty());
    alert->alertButtons().front()->click();
  });
  alert->showFromWindow(nullptr);
  EXPECT_EQ(results, std::vector<bool>{true});
  delete alert;
}

}  // namespace
