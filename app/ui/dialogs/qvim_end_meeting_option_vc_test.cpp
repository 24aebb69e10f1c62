/*
 * Checks the exit prompt in two ways: one test compares its texts, colours and geometry with fixed
 * values, and a parameterized one presses a button per row and follows the result. The second
 * reads the flow log before and after the press, because what matters there is the order: log
 * line, handler, close. Counts are compared as differences, since the log may already hold the
 * same lines from earlier tests.
 */
#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Options = std::shared_ptr<QvIMEndMeetingOptionVC>;

// How often `line` stands in this run's flow-log files so far.
int flowLogCount(const std::string& line) {
  // Lines may still be buffered, so they are flushed before the files are read back.
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  log.flushForTesting();
  int count = 0;
  std::error_code ec;
  // With the error code overload a missing directory yields an empty loop and a count of 0 instead
  // of an exception.
  for (const auto& entry : fs::directory_iterator(log.basePath(), ec)) {
    const std::string name = entry.path().filename().string();
    // Zipped logs are skipped, as a plain text search would not find the line in compressed data.
    if (name.rfind(WdSDKFlowLogManager::kLogFilePrefix, 0) != 0 || entry.path().extension() == ".zip") continue;
    std::ifstream in(entry.path());
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // The search resumes behind each hit by the length of the line, so the line must not be empty.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
  }
  return count;
}

class EndMeetingOptionTest : public MeetingDialogTest {
 protected:
  // The log has to be open before a sheet is used, or there would be no file for flowLogCount() to
  // read.
  EndMeetingOptionTest() { WdSDKFlowLogManager::sharedInstance().openFileAndStart(); }
};

TEST_F(EndMeetingOptionTest, FixedTextsColoursAndColumn) {
  Options vc = QvIMEndMeetingOptionVC::create();
  // These differ from the expected texts on purpose: the sheet has to keep its fixed ones whatever
  // the owner sets.
  vc->setTitleStr(QStringLiteral("别的标题"));
  vc->setMsgStr(QStringLiteral("别的内容"));
  vc->presentOnVc(root_);
  EXPECT_EQ(vc->titleLbl()->stringValue(), QStringLiteral("结束会议"));
  EXPECT_EQ(vc->titleLbl()->attributedStringValue().runs[0].color, QvIMColor::_black086());
  EXPECT_EQ(vc->titleLbl()->attributedStringValue().runs[0].font.pixelSize(), 14);
  EXPECT_EQ(vc->msgLbl()->stringValue(), QStringLiteral("如您不想结束会议，请在离开会议前指定 新的主持人"));
  EXPECT_EQ(vc->msgLbl()->attributedStringValue().runs[0].color, QvIMColor::_black066());
  EXPECT_EQ(vc->msgLbl()->attributedStringValue().runs[0].font.pixelSize(), 12);
  EXPECT_EQ(vc->submsgLbl()->stringValue(), QStringLiteral("成员管理>参会人列表>更多>设置主持人"));
  EXPECT_EQ(vc->submsgLbl()->attributedStringValue().runs[0].color, QvIMColor::_black046());
  EXPECT_EQ(vc->leaveBtn()->titleText(), QStringLiteral("离开会议"));
  EXPECT_EQ(vc->leaveBtn()->attributedTitle().runs[0].color, QColor(Qt::white));
  EXPECT_EQ(vc->endBtn()->titleText(), QStringLiteral("结束会议"));
  EXPECT_EQ(vc->endBtn()->attributedTitle().runs[0].color, QvIMColor::_ff4754());
  EXPECT_EQ(vc->cancelBtn()->titleText(), QStringLiteral("取消"));
  EXPECT_EQ(vc->cancelBtn()->attributedTitle().runs[0].color, QvIMColor::_black086());
  EXPECT_EQ(vc->leaveArea()->fillColor(), QvIMColor::_1e64ff());
  EXPECT_EQ(vc->endArea()->borderWidth(), 1);
  EXPECT_EQ(vc->endArea()->borderColor(), QvIMColor::_ff4754());
  EXPECT_EQ(vc->cancelArea()->borderColor(), QvIMColor::_black016());

  // The sheet is the card's size, and the card fills it.
  const QRect card = vc->contentView()->geometry();
  EXPECT_EQ(vc->view()->size(), card.size());
  EXPECT_EQ(card.width(), 260);
  EXPECT_EQ(vc->contentView()->cornerRadius(), 8);
  EXPECT_EQ(vc->titleLbl()->geometry(), QRect(0, 24, 260, 18));
  const QRect hint = vc->msgLbl()->geometry();
  // The title ends at 24 + 18 = 42 and the hint follows after a gap of 8, hence 50. Its width is
  // 260 - 2 * 16 = 228.
  EXPECT_EQ(hint.topLeft(), QPoint(16, 50));
  EXPECT_EQ(hint.width(), 228);
  EXPECT_EQ(vc->msgLbl()->lineCount(228), 2);  // the hint needs both lines at this width
  // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the edge before
  // the gap of 12. The position is taken from the hint because its height depends on the font.
  EXPECT_EQ(vc->submsgLbl()->geometry(), QRect(16, hint.bottom() + 1 + 12, 228, 16));
  EXPECT_EQ(vc->leaveArea()->geometry(), QRect(12, vc->submsgLbl()->geometry().bottom() + 1 + 24, 236, 32));
  // One step is the button height of 32 plus a gap of 8.
  EXPECT_EQ(vc->endArea()->geometry(), vc->leaveArea()->geometry().translated(0, 40));
  EXPECT_EQ(vc->cancelArea()->geometry(), vc->endArea()->geometry().translated(0, 40));
  EXPECT_EQ(card.height() - (vc->cancelArea()->geometry().bottom() + 1), 27);
  for (platform::ui::Button* button : {vc->leaveBtn(), vc->endBtn(), vc->cancelBtn()}) {
    // The button sits 8 inside its area on either side, which leaves 236 - 16 = 220.
    EXPECT_EQ(button->x(), 8);
    EXPECT_EQ(button->width(), 236 - 16);
    EXPECT_EQ(button->geometry().center().y(), button->parentWidget()->rect().center().y());
  }
  vc->dismiss();
}

enum class Choice { kLeave, kEnd, kCancel };

// One press and what it should cause. Without handlers the sheet must still close and write its
// log line.
struct ChoiceCase {
  const char* name;
  Choice choice;
  bool handlersSet;
  const char* logLine;  // nullptr: the choice writes none
};

class EndMeetingChoiceTest : public EndMeetingOptionTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(EndMeetingChoiceTest, OneHandlerOnceThenTheSheetCloses) {
  const ChoiceCase& row = GetParam();
  const std::string leaveLog = "[mac-rtc] 点击 离开会议";
  const std::string endLog = "[mac-rtc] 点击 结束会议";
  const int leaveBefore = flowLogCount(leaveLog);
  const int endBefore = flowLogCount(endLog);

  Options vc = QvIMEndMeetingOptionVC::create();
  std::weak_ptr<QvIMEndMeetingOptionVC> weak = vc;
  int leaves = 0, ends = 0, cancels = 0;
  bool openDuringHandler = false;
  bool loggedBeforeHandler = false;
  // Makes a handler that records the state at the moment it is called, which cannot be checked
  // afterwards. The counter pointer is captured by value because it is a parameter of the outer
  // lambda and is gone when the handler runs.
  auto handler = [&](int* counter) {
    return [&, counter] {
      ++*counter;
      auto sheet = weak.lock();
      openDuringHandler = sheet && sheet->presentingViewController() == root_.get();
      // Exactly one new line must be in the log already, measured against the count taken for that
      // same text; a row without a log line passes here.
      loggedBeforeHandler = !row.logLine || flowLogCount(row.logLine) == (row.logLine == leaveLog ? leaveBefore : endBefore) + 1;
    };
  };
  if (row.handlersSet) {
    vc->setLeaveBlock(handler(&leaves));
    vc->setEndBlock(handler(&ends));
    vc->setCancelBlock(handler(&cancels));
  }
  vc->presentOnVc(root_);
  vc.reset();  // the presenter holds the sheet, as the owner's reference is weak
  ASSERT_FALSE(weak.expired());

  platform::ui::Button* pressed = nullptr;
  switch (row.choice) {
    // The raw button pointer stays usable after the temporary shared pointer is gone, because the
    // presenter still holds the sheet.
    case Choice::kLeave: pressed = weak.lock()->leaveBtn(); break;
    case Choice::kEnd: pressed = weak.lock()->endBtn(); break;
    case Choice::kCancel: pressed = weak.lock()->cancelBtn(); break;
  }
  pressed->performClick();
  // If this were heard, the end counter or the end log count below would be one too high. A sheet
  // that is already gone gives a null lock and the call is skipped.
  if (auto sheet = weak.lock()) sheet->onActEnd();  // a late second choice is not heard
  settle();

  const int expectedCalls = row.handlersSet ? 1 : 0;
  EXPECT_EQ(leaves, row.choice == Choice::kLeave ? expectedCalls : 0);
  EXPECT_EQ(ends, row.choice == Choice::kEnd ? expectedCalls : 0);
  EXPECT_EQ(cancels, row.choice == Choice::kCancel ? expectedCalls : 0);
  // The two flags are written by the handlers alone, so without handlers they would still be
  // false.
  if (row.handlersSet) {
    EXPECT_TRUE(openDuringHandler);
    EXPECT_TRUE(loggedBeforeHandler);
  }
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  // An expired pointer shows that neither the handlers nor the presenter keep the closed sheet
  // alive.
  EXPECT_TRUE(weak.expired());
  // The log counts do not depend on handlersSet: pressing leave without a handler still adds one
  // line.
  EXPECT_EQ(flowLogCount(leaveLog), leaveBefore + (row.choice == Choice::kLeave ? 1 : 0));
  EXPECT_EQ(flowLogCount(endLog), endBefore + (row.choice == Choice::kEnd ? 1 : 0));
}

// The name of each row becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, EndMeetingChoiceTest,
    testing::Values(ChoiceCase{"LeaveLogsThenCallsLeave", Choice::kLeave, true, "[mac-rtc] 点击 离开会议"},
                    ChoiceCase{"EndLogsThenCallsEnd", Choice::kEnd, true, "[mac-rtc] 点击 结束会议"},
                    ChoiceCase{"CancelCallsCancelWithoutLog", Choice::kCancel, true, nullptr},
                    ChoiceCase{"LeaveWithoutHandlerOnlyCloses", Choice::kLeave, false, "[mac-rtc] 点击 离开会议"},
                    ChoiceCase{"CancelWithoutHandlerOnlyCloses", Choice::kCancel, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
