/*
 * Checks the mute-everybody dialog's fixed layout, its answer to the owner and its own window
 * while sharing. Dialogs are made through one helper with default texts, and presented on the
 * fixture's root controller where a test needs them open. The parameterised test runs confirm,
 * uncheck then confirm, and cancel in both presentations.
 */
#include "app/ui/dialogs/qvim_attendee_all_mute_alert_ctrl.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QCheckBox>

namespace {

using Dialog = std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl>;

Dialog makeDialog(QvIMAttendeeAllMuteAlertCtrl::ActionBlock action = nullptr,
                  const QString& cancel = QStringLiteral("取消"), const QString& confirm = QStringLiteral("全员静音")) {
  return QvIMAttendeeAllMuteAlertCtrl::create(cancel, confirm, std::move(action));
}

class AllMuteTest : public MeetingDialogTest {};

// The root is larger than the card, which is centred in it: (300 - 260) / 2 = 20 and (268 - 154) /
// 2 = 57. Down the card, the explanation starts at 24 + 18 + 8 = 50, the checkbox at 50 + 14 + 8 =
// 72 and the buttons at 154 - 16 - 32 = 106.
TEST_F(AllMuteTest, FixedTextsAndCardLayout) {
  Dialog dialog = makeDialog();
  EXPECT_EQ(dialog->view()->size(), QSize(300, 268));
  EXPECT_EQ(dialog->contentView()->geometry(), QRect(20, 57, 260, 154));
  EXPECT_EQ(dialog->contentView()->cornerRadius(), 2);
  EXPECT_EQ(dialog->titleStr(), QStringLiteral("全员静音"));
  EXPECT_EQ(dialog->titleLbl()->stringValue(), QStringLiteral("全员静音"));
  EXPECT_EQ(dialog->titleLbl()->geometry(), QRect(16, 24, 228, 18));
  EXPECT_EQ(dialog->contentLab()->stringValue(), QStringLiteral("全员及新加入的成员将会被静音"));
  EXPECT_EQ(dialog->contentLab()->geometry(), QRect(16, 50, 228, 14));
  EXPECT_EQ(dialog->contentLab()->attributedStringValue().runs.front().color, QvIMColor::_black066());

  EXPECT_EQ(dialog->checkbox()->geometry(), QRect(50, 72, 16, 16));
  EXPECT_TRUE(dialog->checkbox()->text().isEmpty());
  EXPECT_TRUE(dialog->checkbox()->isChecked());
  const QRect label = dialog->msgLbl()->geometry();
  EXPECT_EQ(dialog->msgLbl()->stringValue(), QStringLiteral("允许成员自我解除静音"));
  EXPECT_EQ(label.left(), 50 + 16 + 4);
  EXPECT_EQ(label.right() + 1, 260 - 16);
  // The label's height is measured from its font and the centring halves an integer, so the two
  // centres may differ by a pixel.
  EXPECT_NEAR(label.center().y(), dialog->checkbox()->geometry().center().y(), 1);

  EXPECT_EQ(dialog->cancelArea()->geometry(), QRect(16, 106, 108, 32));
  // The left edge is counted from the right side of the card: 260 - 16 - 108 = 136.
  EXPECT_EQ(dialog->confirmArea()->geometry(), QRect(136, 106, 108, 32));
  EXPECT_EQ(dialog->cancelArea()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(dialog->confirmArea()->fillColor(), QvIMColor::_1e64ff());
  EXPECT_EQ(dialog->cancelBtn()->geometry(), QRect(0, 0, 108, 32));
  EXPECT_EQ(dialog->confirmBtn()->titleText(), QStringLiteral("全员静音"));
}

// Thirty wide characters cannot fit into 108, so this would fail if button widths followed their
// texts. Presenting also shrinks the view from 300 x 268 to the card's own 260 x 154.
TEST_F(AllMuteTest, LongButtonTextsDoNotWidenAnything) {
  const QString longText(30, QChar(0x9759));
  Dialog dialog = makeDialog(nullptr, longText, longText);
  dialog->presentOnVc(root_);
  EXPECT_EQ(dialog->view()->size(), QSize(260, 154));
  EXPECT_EQ(dialog->cancelArea()->width(), 108);
  EXPECT_EQ(dialog->confirmArea()->width(), 108);
  dialog->dismiss();
}

enum class Press { kConfirm, kUncheckThenConfirm, kCancel };

// The calls field is 0 for cancel, and allowUnmute is then not compared.
struct ResultCase {
  const char* name;
  bool sharing;
  Press press;
  int calls;
  bool allowUnmute;
};

class AllMuteResultTest : public MeetingDialogTest, public testing::WithParamInterface<ResultCase> {};

// Unlike the focus alert, this dialog is still open while its handler runs and closes afterwards.
// The handler samples that state itself, as it could not be recovered after the click.
TEST_P(AllMuteResultTest, OwnerHearsOnlyAConfirmWithTheCheckBoxState) {
  const ResultCase& row = GetParam();
  share(row.sharing);
  int calls = 0;
  // Starting from the opposite of the expected value means a handler that is not called, or does
  // not pass the state on, cannot match by chance.
  bool allow = !row.allowUnmute;
  bool openDuringHandler = false;
  // The handler needs the dialog, which does not exist until the handler has been passed in. It
  // captures this pointer by reference, and the pointer is filled in before any button is pressed.
  QvIMAttendeeAllMuteAlertCtrl* shown = nullptr;
  Dialog dialog = makeDialog([&](bool value) {
    ++calls;
    allow = value;
    auto own = shown->presentWindow();
    openDuringHandler = shown->presentingViewController() != nullptr || (own && own->isVisible());
  });
  shown = dialog.get();
  dialog->presentOnVc(root_);
  auto window = dialog->presentWindow();
  EXPECT_EQ(window != nullptr, row.sharing);
  // The box opens checked, so one click turns it off.
  if (row.press == Press::kUncheckThenConfirm) dialog->checkbox()->click();
  (row.press == Press::kCancel ? dialog->cancelBtn() : dialog->confirmBtn())->performClick();
  EXPECT_EQ(calls, row.calls);
  if (row.calls) {
    EXPECT_EQ(allow, row.allowUnmute);
    EXPECT_TRUE(openDuringHandler);
  }
  // Holds for every row: a sheet must have been removed by either button, and an own window was
  // not among the presented controllers at all.
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  if (window) {
    EXPECT_FALSE(window->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AllMuteResultTest,
    testing::Values(ResultCase{"UntouchedConfirmAllowsUnmute", false, Press::kConfirm, 1, true},
                    ResultCase{"UncheckedConfirmForbidsUnmute", false, Press::kUncheckThenConfirm, 1, false},
                    ResultCase{"CancelSaysNothing", false, Press::kCancel, 0, false},
                    ResultCase{"OwnWindowConfirmAllowsUnmute", true, Press::kConfirm, 1, true},
                    ResultCase{"OwnWindowUncheckedConfirmForbidsUnmute", true, Press::kUncheckThenConfirm, 1, false},
                    ResultCase{"OwnWindowCancelSaysNothing", true, Press::kCancel, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The own window carries the dialog's title and leaves the activation count unchanged, whereas the
// focus alert's window is untitled and requests activation once.
TEST_F(AllMuteTest, WhileSharingAHudWindowTitledAndCentredWithoutActivation) {
  share(true);
  const int activations = platform::ui::activationRequestCount();
  Dialog dialog = makeDialog();
  dialog->presentOnVc(root_);
  auto window = dialog->presentWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kHUDWindow);
  EXPECT_EQ(window->title(), QStringLiteral("全员静音"));
  EXPECT_EQ(window->level(), platform::ui::Window::kNormalLevel);
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(260, 154)));
  EXPECT_EQ(platform::ui::activationRequestCount(), activations);
  EXPECT_TRUE(window->isVisible());
  dialog->dismiss();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
