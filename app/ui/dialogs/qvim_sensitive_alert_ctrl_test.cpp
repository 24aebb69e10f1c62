/*
 * Runs the alert on a manual clock and checks its texts, its ending, its lifetime and its layout.
 * Two parameterised suites cover the countdown templates and the ways to end, and separate tests
 * cover a destroyed view, the card's geometry and a controller that is not the root. The fixture
 * installs its clock before a test creates an alert, so seconds pass only when tick() is called.
 */
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "platform/dispatch/clock.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <chrono>
#include <cmath>

namespace {

using Alert = std::shared_ptr<QvIMSensitiveAlertCtrl>;
using platform::dispatch::ManualClock;

class SensitiveAlertTest : public MeetingDialogTest {
 protected:
  void tick() {
    clock_->advance(std::chrono::seconds(1));
    // Advancing the clock is not enough: the timer's handler runs on the main queue, which has to
    // be drained before the result can be checked.
    platform::dispatch::runMainQueueUntilIdle();
  }
  // An alert with its own window is closed when that window is hidden; without one, it is closed
  // when no controller presents it.
  bool closed(const Alert& alert) const {
    auto window = alert->presentWindow();
    return window ? !window->isVisible() : alert->presentingViewController() == nullptr;
  }

  // Must stay above scopedClock_, which is initialised from it; members are initialised in the
  // order they are declared.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
};

// One template with the texts expected at three moments. The time must be at least 2, because the
// test expects the alert to be still open after the first tick.
struct CountdownCase {
  const char* name;
  const char* detail;
  long time;
  const char* first;        // shown before any tick
  const char* afterOneTick;
  const char* atZero;       // shown once it closed itself
};

class SensitiveCountdownTest : public SensitiveAlertTest, public testing::WithParamInterface<CountdownCase> {};

TEST_P(SensitiveCountdownTest, TicksOnceASecondAndClosesAtZero) {
  const CountdownCase& row = GetParam();
  int calls = 0;
  Alert alert = QvIMSensitiveAlertCtrl::createWithDetail(QString::fromUtf8(row.detail), row.time, [&] { ++calls; });
  alert->showAlertOnVC(root_);
  EXPECT_EQ(alert->detailT()->stringValue(), QString::fromUtf8(row.first));
  tick();
  EXPECT_EQ(alert->detailT()->stringValue(), QString::fromUtf8(row.afterOneTick));
  // With the tick before and the one after, this makes exactly row.time ticks. For 10 that is 1 +
  // 8 + 1, and the alert must still be open after the ninth.
  for (long i = 2; i < row.time; ++i) tick();
  EXPECT_FALSE(closed(alert));
  EXPECT_EQ(calls, 0);
  tick();
  EXPECT_EQ(alert->detailT()->stringValue(), QString::fromUtf8(row.atZero));
  EXPECT_TRUE(closed(alert));
  EXPECT_FALSE(alert->isCounting());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(alert->detailStr(), QString::fromUtf8(row.detail));  // the template stays as given
}

// The rows fix which part of a template may change. Text without parentheses is left as it is, so
// its "%s" comes back after the first tick. An empty full-width pair is found first and skipped,
// so the "(3S)" beside it stays too.
INSTANTIATE_TEST_SUITE_P(
    Rows, SensitiveCountdownTest,
    testing::Values(
        CountdownCase{"FullWidthParentheses", "会议（10S）后结束", 10, "会议（10S）后结束", "会议（9S）后结束",
                      "会议（0S）后结束"},
        CountdownCase{"AsciiParentheses", "会议(3S)后结束", 3, "会议(3S)后结束", "会议(2S)后结束", "会议(0S)后结束"},
        CountdownCase{"FullWidthWinOverAscii", "(A)会议（3S）后结束", 3, "(A)会议（3S）后结束", "(A)会议（2S）后结束",
                      "(A)会议（0S）后结束"},
        CountdownCase{"PlaceholderFilledOnlyInTheFirstText", "（%s）", 5, "（5）", "（4S）", "（0S）"},
        CountdownCase{"FormatLikeTextShownLiterally", "%n%s%@%d 后结束", 2, "%n2%@%d 后结束", "%n%s%@%d 后结束",
                      "%n%s%@%d 后结束"},
        CountdownCase{"EmptyCaptureLeavesTheTextAlone", "（）会议(3S)结束", 2, "（）会议(3S)结束",
                      "（）会议(3S)结束", "（）会议(3S)结束"},
        CountdownCase{"EveryParenthesisedRunCounts", "（5S）后结束，剩余（5S）", 2, "（5S）后结束，剩余（5S）",
                      "（1S）后结束，剩余（1S）", "（0S）后结束，剩余（0S）"}),
    [](const auto& info) { return std::string(info.param.name); });

// Crosses the two presentations, sheet and own window, with the two ways to end, button and
// countdown.
struct EndingCase {
  const char* name;
  bool sharing;
  bool byButton;
};

class SensitiveEndingTest : public SensitiveAlertTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(SensitiveEndingTest, HandlerRunsOnceAndThePresentationGoes) {
  const EndingCase& row = GetParam();
  share(row.sharing);
  int calls = 0;
  Alert alert = QvIMSensitiveAlertCtrl::createWithDetail(QStringLiteral("会议（2S）后结束"), 2, [&] { ++calls; });
  std::weak_ptr<QvIMSensitiveAlertCtrl> weak = alert;
  alert->showAlertOnVC(root_);
  // Held here so that the window's visibility can still be checked after the alert has ended.
  auto window = alert->presentWindow();
  // Exactly one presentation is expected: a window while sharing, otherwise a sheet on the root
  // controller.
  ASSERT_EQ(window != nullptr, row.sharing);
  EXPECT_EQ(alert->presentingViewController(), row.sharing ? nullptr : root_.get());
  if (window) {
    EXPECT_TRUE(window->isVisible());
  }

  if (row.byButton) {
    alert->closeBtn()->performClick();
  } else {
    // Two ticks use up the count of 2 given above.
    tick();
    tick();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(alert->isCounting());
  if (window) {
    EXPECT_FALSE(window->isVisible());
  }
  EXPECT_TRUE(root_->presentedViewControllers().empty());

  // Nothing after the end reaches the owner again.
  const QString shown = alert->detailT()->stringValue();
  // This enters finish() a second time, where ended_ must block the callback. The ticks after it
  // must find no timer and leave the text alone.
  alert->closeAction();
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(alert->detailT()->stringValue(), shown);

  // Once stopped, only its owner keeps it.
  window.reset();
  alert.reset();
  settle();
  EXPECT_TRUE(weak.expired());
}

INSTANTIATE_TEST_SUITE_P(Rows, SensitiveEndingTest,
                         testing::Values(EndingCase{"SheetClosedByButton", false, true},
                                         EndingCase{"SheetClosedAtZero", false, false},
                                         EndingCase{"OwnWindowClosedByButton", true, true},
                                         EndingCase{"OwnWindowClosedAtZero", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The countdown keeps the alert; the window that held its card may go first
// (the meeting window at a leave): the ticks touch nothing that went, and the
// end still reaches the owner once.
TEST_F(SensitiveAlertTest, TheCountdownOutlivesItsCard) {
  int calls = 0;
  Alert alert = QvIMSensitiveAlertCtrl::createWithDetail(QStringLiteral("发言含敏感词，%d秒后关闭"), 3, [&] { ++calls; });
  alert->showAlertOnVC(root_);
  ASSERT_NE(alert->detailT(), nullptr);
  // Destroys the card while the timer runs. The alert's QPointer members turn null, which is what
  // the later ticks rely on.
  delete alert->view();
  EXPECT_EQ(alert->detailT(), nullptr);
  tick();
  tick();
  EXPECT_EQ(calls, 0);
  // The third tick takes the count from 1 to 0 and must report the end although there is no view
  // left to close.
  tick();
  EXPECT_EQ(calls, 1);
}

TEST_F(SensitiveAlertTest, CardFollowsTheTextAndTheWindowIsCentred) {
  const QString longText = QStringLiteral("因会议内容涉及敏感信息，会议将在（10S）后结束，请各位参会人知悉并尽快保存资料");
  for (const QString& text : {QStringLiteral("会议（10S）后结束"), longText}) {
    // A null action is allowed; finish() checks it before calling.
    Alert alert = QvIMSensitiveAlertCtrl::createWithDetail(text, 10, nullptr);
    // Measures with the alert's own font size and text width: 260 less two side insets of 19 is
    // 222.
    const double needed = platform::ui::TextField::textHeight(
        platform::ui::AttributedString(text, platform::ui::systemFont(12), Qt::black), 222,
        platform::ui::LineBreakMode::kWordWrapping);
    EXPECT_EQ(alert->cardSize(), QSize(260, int(std::ceil(needed)) + 100)) << text.toStdString();
    alert->showAlertOnVC(root_);
    // The view starts at 300 by 268 and must have taken the card's size once it is shown.
    EXPECT_EQ(alert->view()->size(), alert->cardSize());
    EXPECT_EQ(alert->closeBtn()->geometry(), QRect(260 - 16 - 20, 12, 20, 20));
    EXPECT_EQ(alert->iconView()->geometry(), QRect(115, 28, 30, 30));
    const QRect message = alert->detailT()->geometry();
    EXPECT_EQ(message.left(), 19);
    EXPECT_EQ(message.width(), 222);
    EXPECT_EQ(message.top(), 28 + 30 + 16);
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge before
    // comparing with the inset of 16.
    EXPECT_EQ(alert->cardSize().height() - (message.bottom() + 1), 16);
    EXPECT_EQ(alert->detailT()->maximumNumberOfLines(), 2);
    // Stops this alert's timer and takes its sheet off the root before the next text is tried.
    alert->closeAction();
  }

  share(true);
  // The counter is shared by the whole process, so only its growth is compared.
  const int activations = platform::ui::activationRequestCount();
  Alert alert = QvIMSensitiveAlertCtrl::createWithDetail(longText, 10, nullptr);
  alert->showAlertOnVC(root_);
  auto window = alert->presentWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kHUDWindow);
  EXPECT_TRUE(window->title().isEmpty());
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(alert->cardSize())));
  EXPECT_EQ(platform::ui::activationRequestCount(), activations + 1);
  alert->closeAction();
}

TEST_F(SensitiveAlertTest, OtherControllersGetASheetEvenWhileSharing) {
  share(true);
  auto other = std::make_shared<platform::ui::ViewController>();
  // Puts the view inside the meeting window without making this the root controller, so sharing
  // alone must not lead to a separate window.
  other->view()->setParent(meeting_->window());
  Alert alert = QvIMSensitiveAlertCtrl::createWithDetail(QStringLiteral("会议（3S）后结束"), 3, nullptr);
  alert->showAlertOnVC(other);
  EXPECT_EQ(alert->presentWindow(), nullptr);
  EXPECT_EQ(alert->presentingViewController(), other.get());
  alert->closeAction();
  EXPECT_EQ(alert->presentingViewController(), nullptr);
}

}  // namespace
