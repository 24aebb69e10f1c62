/*
 * Checks the sheet's texts, colours and geometry, how it is presented while sharing, and what each
 * choice does. The choice test runs once per row of a table that pairs a button with handlers set
 * or left out. It presses the button, then tries all the choices again on the same sheet, and
 * counts handler calls and log lines. Weak pointers show that the sheet lives through its handler
 * and is released after closing.
 */
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"

#include <string>

namespace wait_room_close_option_test {
namespace {

using Options = std::shared_ptr<QvIMWaitRoomCloseOptionVC>;
using testsupport::FlowLogSince;
using testsupport::occurrences;

// Spelled out again rather than taken from the sheet's source, so a changed log text fails the
// test.
constexpr const char* kEnterLog = "[mac-rtc] 点击 关闭等候室-全部准入";
constexpr const char* kRemoveLog = "[mac-rtc] 点击 关闭等候室-全部移除";

class WaitRoomCloseOptionTest : public MeetingDialogTest {
 protected:
  // Starts the flow log before any sheet exists, as the choice test reads its lines back.
  WaitRoomCloseOptionTest() { WdSDKFlowLogManager::sharedInstance().openFileAndStart(); }
};

TEST_F(WaitRoomCloseOptionTest, TextsColoursAndStackedButtons) {
  Options vc = QvIMWaitRoomCloseOptionVC::create();
  vc->presentOnVc(root_);
  EXPECT_EQ(vc->titleLbl()->stringValue(), QStringLiteral("关闭等候室"));
  EXPECT_EQ(vc->titleLbl()->attributedStringValue().runs[0].color, QvIMColor::_black086());
  EXPECT_EQ(vc->titleLbl()->attributedStringValue().runs[0].font.pixelSize(), 14);
  EXPECT_EQ(vc->titleLbl()->attributedStringValue().runs[0].font.weight(), QFont::Medium);
  EXPECT_EQ(vc->msgLbl()->stringValue(), QStringLiteral("确定允许当前等候室全部成员进入会议？"));
  EXPECT_EQ(vc->msgLbl()->attributedStringValue().runs[0].color, QvIMColor::_black066());
  EXPECT_EQ(vc->msgLbl()->attributedStringValue().runs[0].font.pixelSize(), 14);
  EXPECT_EQ(vc->msgLbl()->maximumNumberOfLines(), 2);
  EXPECT_EQ(vc->leaveBtn()->titleText(), QStringLiteral("全部准入"));
  EXPECT_EQ(vc->leaveBtn()->attributedTitle().runs[0].color, QColor(Qt::white));
  EXPECT_EQ(vc->endBtn()->titleText(), QStringLiteral("全部移除"));
  EXPECT_EQ(vc->endBtn()->attributedTitle().runs[0].color, QvIMColor::_ff4754());
  EXPECT_EQ(vc->cancelBtn()->titleText(), QStringLiteral("取消"));
  EXPECT_EQ(vc->cancelBtn()->attributedTitle().runs[0].color, QvIMColor::_black086());
  EXPECT_EQ(vc->cancelBtn()->attributedTitle().runs[0].font.weight(), QFont::Normal);
  EXPECT_EQ(vc->leaveArea()->fillColor(), QvIMColor::_1e64ff());
  EXPECT_EQ(vc->endArea()->borderWidth(), 1);
  EXPECT_EQ(vc->endArea()->borderColor(), QvIMColor::_ff4754());
  // An invalid colour means no fill: this button is drawn by its border alone.
  EXPECT_FALSE(vc->endArea()->fillColor().isValid());
  EXPECT_EQ(vc->cancelArea()->borderColor(), QvIMColor::_black016());

  // The sheet takes the card's size, and the card fills it.
  const QRect card = vc->contentView()->geometry();
  EXPECT_EQ(vc->view()->size(), card.size());
  EXPECT_EQ(card.width(), 260);
  EXPECT_EQ(vc->contentView()->cornerRadius(), 8);
  EXPECT_EQ(vc->titleLbl()->geometry(), QRect(0, 24, 260, 18));
  const QRect msg = vc->msgLbl()->geometry();
  // The question starts at 24 + 18 + 12 = 54: title top, title height and the gap between them.
  EXPECT_EQ(msg.topLeft(), QPoint(16, 24 + 18 + 12));
  // 260 less an inset of 16 on both sides.
  EXPECT_EQ(msg.width(), 228);
  EXPECT_EQ(vc->msgLbl()->lineCount(228), 2);  // the question needs both lines at this width
  // QRect::bottom() is top + height - 1, so 1 is added to get the true lower edge; the button
  // starts 24 below it. Its width is 260 - 2 * 12 = 236.
  EXPECT_EQ(vc->leaveArea()->geometry(), QRect(12, msg.bottom() + 1 + 24, 236, 32));
  // A button height of 32 and a gap of 8 make the step of 40.
  EXPECT_EQ(vc->endArea()->geometry(), vc->leaveArea()->geometry().translated(0, 40));
  EXPECT_EQ(vc->cancelArea()->geometry(), vc->endArea()->geometry().translated(0, 40));
  EXPECT_EQ(card.height() - (vc->cancelArea()->geometry().bottom() + 1), 27);
  for (platform::ui::Button* button : {vc->leaveBtn(), vc->endBtn(), vc->cancelBtn()}) {
    EXPECT_EQ(button->x(), 8);
    // The clickable button is inset by 8 on both sides of its coloured area, which leaves 220.
    EXPECT_EQ(button->width(), 236 - 16);
    EXPECT_EQ(button->geometry().center().y(), button->parentWidget()->rect().center().y());
  }
  vc->dismiss();
}

TEST_F(WaitRoomCloseOptionTest, StaysASheetWhileSharing) {
  // Sharing is switched on before the sheet is shown; it must still be attached to the meeting's
  // root controller and live in the meeting window.
  share(true);
  Options vc = QvIMWaitRoomCloseOptionVC::create();
  vc->presentOnVc(root_);
  EXPECT_EQ(vc->presentingViewController(), root_.get());
  EXPECT_EQ(vc->view()->window(), meeting_->window());
  vc->onActCancel();
  settle();
  EXPECT_TRUE(root_->presentedViewControllers().empty());
}

enum class Choice { kEnter, kRemove, kCancel };

// name becomes the test's name, so it has to be unique and made of letters, digits or underscores.
struct ChoiceCase {
  const char* name;
  Choice choice;
  bool handlersSet;
};

class WaitRoomCloseChoiceTest : public WaitRoomCloseOptionTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(WaitRoomCloseChoiceTest, OneHandlerOnceThenTheSheetCloses) {
  const ChoiceCase& row = GetParam();
  // Taken before the sheet is created, so the counts below concern this row's lines.
  const FlowLogSince log;
  Options vc = QvIMWaitRoomCloseOptionVC::create();
  std::weak_ptr<QvIMWaitRoomCloseOptionVC> weak = vc;
  int enters = 0, removes = 0, cancels = 0;
  bool openDuringHandler = false;
  std::string logDuringHandler;
  auto handler = [&](int* counter) {
    // counter is copied because it is a parameter of the outer lambda and is gone when the inner
    // one runs. The other captures refer to locals of the test, which outlive the sheet's
    // handlers.
    return [&, counter] {
      ++*counter;
      auto sheet = weak.lock();
      openDuringHandler = sheet && sheet->presentingViewController() == root_.get();
      // Snapshots the log inside the handler, which lets the check below tell a line written
      // before the call from one written after it.
      logDuringHandler = log.text();
    };
  };
  if (row.handlersSet) {
    vc->setAllEnterBlock(handler(&enters));
    vc->setAllRemoveBlock(handler(&removes));
    vc->setCancelBlock(handler(&cancels));
  }
  vc->presentOnVc(root_);
  vc.reset();  // the presenter holds the sheet, as the owner's reference is weak
  ASSERT_FALSE(weak.expired());

  platform::ui::Button* pressed = nullptr;
  // The sheet's shared button names stand for other things here: leaveBtn() admits all and
  // endBtn() removes all.
  switch (row.choice) {
    case Choice::kEnter: pressed = weak.lock()->leaveBtn(); break;
    case Choice::kRemove: pressed = weak.lock()->endBtn(); break;
    case Choice::kCancel: pressed = weak.lock()->cancelBtn(); break;
  }
  pressed->performClick();
  // Late second choices are not heard.
  if (auto sheet = weak.lock()) {
    // All three are tried, including the one just pressed, so both a repeated choice and a changed
    // one must be ignored. The lock is needed because the sheet may already be gone.
    sheet->onActEnter();
    sheet->onActRemove();
    sheet->onActCancel();
  }
  settle();

  // Without handlers all three counters must stay at 0, and only the closing and the log are left
  // to check.
  const int calls = row.handlersSet ? 1 : 0;
  EXPECT_EQ(enters, row.choice == Choice::kEnter ? calls : 0);
  EXPECT_EQ(removes, row.choice == Choice::kRemove ? calls : 0);
  EXPECT_EQ(cancels, row.choice == Choice::kCancel ? calls : 0);
  // Cancel has no log line, so line is null and the check on its order is skipped.
  const char* line = row.choice == Choice::kEnter ? kEnterLog : row.choice == Choice::kRemove ? kRemoveLog : nullptr;
  if (row.handlersSet) {
    EXPECT_TRUE(openDuringHandler) << "the handler runs before the sheet closes";
    if (line) {
      EXPECT_EQ(occurrences(logDuringHandler, line), 1u) << "logged before the handler";
    }
  }
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  // The strong pointer taken for the late choices has gone out of scope, so nothing in the test
  // keeps the sheet alive.
  EXPECT_TRUE(weak.expired());
  const std::string text = log.text();
  // Exact counts over the full text: after a removal, the late onActEnter() must not have logged
  // either.
  EXPECT_EQ(occurrences(text, kEnterLog), row.choice == Choice::kEnter ? 1u : 0u);
  EXPECT_EQ(occurrences(text, kRemoveLog), row.choice == Choice::kRemove ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitRoomCloseChoiceTest,
                         testing::Values(ChoiceCase{"AdmitAllLogsThenCallsItsHandler", Choice::kEnter, true},
                                         ChoiceCase{"RemoveAllLogsThenCallsItsHandler", Choice::kRemove, true},
                                         ChoiceCase{"CancelCallsItsHandlerWithoutLog", Choice::kCancel, true},
                                         ChoiceCase{"AdmitAllWithoutHandlerOnlyCloses", Choice::kEnter, false},
                                         ChoiceCase{"RemoveAllWithoutHandlerOnlyCloses", Choice::kRemove, false},
                                         ChoiceCase{"CancelWithoutHandlerOnlyCloses", Choice::kCancel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wait_room_close_option_test
