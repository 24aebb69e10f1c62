/*
 * Checks the confirmation dialog's layout, its options, the result it reports and the way it is
 * presented. Most tests start from makeSheet() and then either measure the card's views or click a
 * button and look at what the handler saw. The expected sizes are written as plain numbers, so a
 * change to the card's form style has to be repeated here.
 */
#include "app/ui/dialogs/qvim_sheet_style_vc.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

namespace {

using Sheet = std::shared_ptr<QvIMSheetStyleVC>;

// Supplies the same texts for each test; the action is optional because many tests look only at
// layout or presentation.
Sheet makeSheet(QvIMSheetStyleVC::ActionBlock action = nullptr) {
  return QvIMSheetStyleVC::create(QStringLiteral("离开会议"), QStringLiteral("确定要离开会议吗？"),
                                  QStringLiteral("取消"), QStringLiteral("离开会议"), std::move(action));
}

class SheetStyleTest : public MeetingDialogTest {};

TEST_F(SheetStyleTest, RootCardAndTwoButtonAreas) {
  Sheet sheet = makeSheet();
  QWidget* root = sheet->view();
  root->show();
  EXPECT_EQ(root->size(), QSize(300, 268));
  const QRect card = sheet->contentView()->geometry();
  EXPECT_EQ(card.width(), 260);
  EXPECT_EQ(card.center().x(), root->rect().center().x());
  EXPECT_EQ(sheet->contentView()->cornerRadius(), 8);
  EXPECT_EQ(sheet->titleLbl()->geometry().topLeft(), QPoint(16, 24));
  EXPECT_GE(sheet->titleLbl()->height(), 18);
  // The message hangs 12 below the title's lower edge. The extra one is there because
  // QRect::bottom() names the last row inside.
  EXPECT_EQ(sheet->msgLbl()->y(), sheet->titleLbl()->geometry().bottom() + 1 + 12);

  const QRect cancel = sheet->cancelArea()->geometry();
  const QRect confirm = sheet->confirmArea()->geometry();
  EXPECT_EQ(cancel.left(), 16);
  EXPECT_EQ(confirm.right() + 1, 260 - 16);
  EXPECT_EQ(confirm.left() - (cancel.right() + 1), 12);
  // The two areas share what is left of the card: 260 less two insets of 16 and a gap of 12 leaves
  // 216, so each is 108 wide.
  EXPECT_EQ(cancel.width(), confirm.width());
  EXPECT_EQ(cancel.height(), 32);
  EXPECT_EQ(cancel.top(), sheet->msgLbl()->geometry().bottom() + 1 + 20);
  EXPECT_EQ(card.height() - (cancel.bottom() + 1), 16);
  EXPECT_EQ(sheet->cancelArea()->borderWidth(), 1);
  EXPECT_EQ(sheet->cancelArea()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(sheet->confirmArea()->fillColor(), QvIMColor::_ff4754());
  // The button's position is relative to its area, with 8 free on either side.
  EXPECT_EQ(sheet->cancelBtn()->geometry().left(), 8);
  EXPECT_EQ(sheet->cancelBtn()->width(), cancel.width() - 16);
}

TEST_F(SheetStyleTest, HideCancelAndColourSetAfterCreationApplyWhenPresented) {
  Sheet sheet = makeSheet();
  // Both options are set after create() has already laid the card out, so they can only show up if
  // presenting applies them again.
  sheet->setHideCancelBtn(true);
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  sheet->presentOnVc(root_);
  EXPECT_TRUE(sheet->cancelArea()->isHidden());
  // Alone, the confirm area takes the full inner width, 260 - 2 * 16 = 228.
  EXPECT_EQ(sheet->confirmArea()->geometry(), QRect(16, sheet->confirmArea()->y(), 228, 32));
  EXPECT_EQ(sheet->confirmArea()->fillColor(), QvIMColor::_1e64ff());
  sheet->setHideCancelBtn(false);
  // Needed because the setter alone does not touch the views. Afterwards the two areas are back to
  // 108 each.
  sheet->checkAppearance();
  EXPECT_FALSE(sheet->cancelArea()->isHidden());
  EXPECT_EQ(sheet->confirmArea()->width(), 108);
  sheet->dismiss();
}

TEST_F(SheetStyleTest, TitleStopsAtTwoLinesMessageGrowsTheCard) {
  Sheet sheet = makeSheet();
  const int shortCard = sheet->cardSize().height();
  // One character repeated 120 times, far more than two lines of 228 can hold.
  const QString longText(120, QChar(0x4F1A));
  sheet->updateWithTitle(longText, QStringLiteral("短"), QStringLiteral("取消"), QStringLiteral("确定"), nullptr);
  EXPECT_EQ(sheet->titleLbl()->lineCount(228), 2);
  // The message is a single character here, so the growth over shortCard can come only from the
  // title's second line.
  const int twoLineTitle = sheet->cardSize().height();
  sheet->updateMsg(longText);
  // Unlike the title, the message has no two-line limit, and the card has to grow with it.
  EXPECT_GT(sheet->msgLbl()->lineCount(228), 2);
  EXPECT_GT(sheet->cardSize().height(), twoLineTitle);
  EXPECT_GT(twoLineTitle, shortCard);
}

struct ResultCase {
  const char* name;
  bool sharing;
  bool confirm;
};

class SheetResultTest : public MeetingDialogTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(SheetResultTest, HandlerRunsOnceAfterTheSheetStartedToClose) {
  share(GetParam().sharing);
  int calls = 0;
  // Starts as the opposite of the expected answer, so the check below cannot pass by chance when
  // the handler is not called.
  bool reported = !GetParam().confirm;
  bool closedFirst = false;
  Sheet sheet = makeSheet([&](bool confirmed, QvIMSheetStyleVC* s) {
    ++calls;
    reported = confirmed;
    auto window = s->presentWindow();
    // Recorded inside the handler, since a check after the click could not tell whether closing or
    // reporting came first. It covers both presentations: no presenting controller, and no window
    // or a hidden one.
    closedFirst = s->presentingViewController() == nullptr && (!window || !window->isVisible());
  });
  sheet->presentOnVc(root_);
  EXPECT_EQ(sheet->presentWindow() != nullptr, GetParam().sharing);
  (GetParam().confirm ? sheet->confirmBtn() : sheet->cancelBtn())->performClick();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reported, GetParam().confirm);
  EXPECT_TRUE(closedFirst);
}

// Both buttons are tried in both presentations, because a sheet and a window are closed in
// different ways.
INSTANTIATE_TEST_SUITE_P(Rows, SheetResultTest,
                         testing::Values(ResultCase{"SheetCancelReportsNo", false, false},
                                         ResultCase{"SheetConfirmReportsYes", false, true},
                                         ResultCase{"OwnWindowCancelReportsNo", true, false},
                                         ResultCase{"OwnWindowConfirmReportsYes", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SheetStyleTest, WithoutHandlerButtonsOnlyClose) {
  // makeSheet() passes a null action here, so the click must close the sheet without trying to
  // call it.
  Sheet sheet = makeSheet();
  sheet->presentOnVc(root_);
  sheet->confirmBtn()->performClick();
  EXPECT_TRUE(root_->presentedViewControllers().empty());
}

TEST_F(SheetStyleTest, SharingOnTheRootGivesACentredTitledWindow) {
  share(true);
  Sheet sheet = makeSheet();
  sheet->presentOnVc(root_);
  auto window = sheet->presentWindow();
  ASSERT_TRUE(window);
  // The window replaces the sheet; the root must not present the dialog as well.
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  EXPECT_EQ(window->title(), QStringLiteral("离开会议"));
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kHUDWindow);
  // The position is worked out from the card's size, not from the larger size the root view starts
  // with.
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(sheet->cardSize())));
  EXPECT_TRUE(window->isVisible());
  sheet->dismiss();
  // dismiss() on its own must close the window, without a button press.
  EXPECT_FALSE(window->isVisible());
}

TEST_F(SheetStyleTest, OtherControllersAlwaysGetASheet) {
  share(true);
  auto other = std::make_shared<platform::ui::ViewController>();
  // The controller sits in the meeting window but is not its root, which is the condition that
  // keeps the dialog a sheet during sharing.
  other->view()->setParent(meeting_->window());
  Sheet sheet = makeSheet();
  sheet->presentOnVc(other);
  EXPECT_EQ(sheet->presentWindow(), nullptr);
  EXPECT_EQ(sheet->presentingViewController(), other.get());
  // Presenting must have brought the view from 300 by 268 to the card's size.
  EXPECT_EQ(sheet->view()->size(), sheet->cardSize());
  sheet->dismiss();
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
}

}  // namespace
