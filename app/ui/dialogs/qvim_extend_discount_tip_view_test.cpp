/*
 * Drives the countdown tip with a hand-advanced clock and checks its text, its callbacks and when
 * its view and timer go. The fixture installs the clock, records callbacks in one ordered list and
 * restores the user's role afterwards. Parameterised rows run a tip from start to end for both
 * roles; single tests cover role changes under way, closing, dismissal and showing in a window.
 * The last test covers the separate remaining-time notice, which must stay until it is closed.
 */
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/dialogs/qvim_discout_toast_view.h"
#include "platform/dispatch/clock.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <vector>

namespace {

using Tip = std::shared_ptr<QvIMExtendDiscountTipView>;
using platform::dispatch::ManualClock;

class MeetingTimeTipTest : public MeetingDialogTest {
 protected:
  // The role belongs to the shared manager and outlives a test, so it is saved here and put back
  // in the destructor; otherwise setHost would leak into the tests that follow.
  MeetingTimeTipTest() : savedRole_(QvMeetingManager::shared().myself()->role()) {}
  ~MeetingTimeTipTest() override { QvMeetingManager::shared().myself()->setRole(savedRole_); }
  static void setHost(bool host) {
    QvMeetingManager::shared().myself()->setRole(host ? QvMUserModel::kRoleHost : QvMUserModel::kRoleAttendee);
  }
  void tick(long times = 1) {
    for (long i = 0; i < times; ++i) {
      // Moves one second at a time and drains the queue after each step, so the work of one second
      // has run before the next begins.
      clock_->advance(std::chrono::seconds(1));
      platform::dispatch::runMainQueueUntilIdle();
    }
  }
  // Records what the tip calls, in order.
  void watch(const Tip& tip) {
    // The callbacks capture the fixture and not the tip, so they don't keep the tip alive; the
    // weak pointer check in the dismissal test depends on this.
    tip->setLastMinuteAction([this](long seconds) { calls_.push_back("lastMinute:" + std::to_string(seconds)); });
    tip->setFinishBlock([this] { calls_.push_back("finish"); });
    tip->setKnowBlock([this] { calls_.push_back("know"); });
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // Initialised from clock_, so it must stay declared after it.
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::vector<std::string> calls_;
  uint64_t savedRole_;
};

TEST(ExtendDiscountTipText, MinutesOnlyFromAMinuteUp) {
  // The rows sit on both sides of the change of format: 599 is 9 * 60 + 59 and gives 09:59, 60
  // still gives 01:00, and 59 drops the minutes. 5 and 0 show that seconds keep two digits.
  const std::pair<long, const char*> rows[] = {
      {599, "会议将在09:59s后结束"}, {60, "会议将在01:00s后结束"}, {59, "会议将在59s后结束"},
      {45, "会议将在45s后结束"},     {5, "会议将在05s后结束"},     {0, "会议将在00s后结束"},
  };
  for (const auto& [seconds, text] : rows) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(QvIMExtendDiscountTipView::tipText(seconds), QString::fromUtf8(text));
  }
}

struct CountdownRow {
  const char* name;
  long start;
  bool host;
  long ticksToEnd;                  // until the tip is gone by itself
  std::vector<std::string> calls;   // once it is gone
};

class TipCountdownTest : public MeetingTimeTipTest, public testing::WithParamInterface<CountdownRow> {};

TEST_P(TipCountdownTest, CountsDownOnceASecondAndEndsOnce) {
  const CountdownRow& row = GetParam();
  setHost(row.host);
  Tip tip = QvIMExtendDiscountTipView::showTipInfoWithTime(row.start, root_->view());
  watch(tip);
  // Becomes null when the view is deleted, which lets the end of the test tell deletion from mere
  // removal from the screen.
  QPointer<platform::ui::Box> view(tip->view());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->parentWidget(), root_->view());
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(tip->textLabel()->stringValue(), QvIMExtendDiscountTipView::tipText(row.start));
  tick();
  EXPECT_EQ(tip->currentTime(), row.start - 1);
  EXPECT_EQ(tip->textLabel()->stringValue(), QvIMExtendDiscountTipView::tipText(row.start - 1));
  // One tick is already done and one is held back, so 539 splits into 1 + 537 + 1 and the silence
  // is checked right up to the second before the end.
  tick(row.ticksToEnd - 2);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(view && view->isVisible());
  tick();
  EXPECT_EQ(calls_, row.calls);
  // A host starting at 599 stops with 599 - 539 = 60 seconds left; the other rows stop at 0.
  EXPECT_EQ(tip->currentTime(), row.start - row.ticksToEnd);
  EXPECT_FALSE(tip->isCounting());
  EXPECT_EQ(tip->view(), nullptr);
  settle();
  EXPECT_FALSE(view) << "the view goes with its removal";
  // 70 ticks are more than the 60 seconds left in the first row, so a countdown that was still
  // running would reach zero here and could add a call.
  tick(70);
  EXPECT_EQ(calls_, row.calls) << "nothing after the end";
}

// Both roles start once above and once below 60 seconds. A host's tip that starts at 45 never
// passes 60, so it reports the finish at zero instead of the last minute.
INSTANTIATE_TEST_SUITE_P(
    Rows, TipCountdownTest,
    testing::Values(
        CountdownRow{"HostGetsTheLastMinuteAt60AndTheTipGoes", 599, true, 539, {"lastMinute:60"}},
        CountdownRow{"AttendeesTipRunsPastTheLastMinuteToZeroSilently", 599, false, 599, {}},
        CountdownRow{"HostsTipBelowAMinuteFinishesAtZero", 45, true, 45, {"finish"}},
        CountdownRow{"AttendeesTipBelowAMinuteEndsSilently", 45, false, 45, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingTimeTipTest, LooksRedOnPinkAtTheTopCentre) {
  Tip tip = QvIMExtendDiscountTipView::showTipInfoWithTime(599, root_->view());
  platform::ui::Box* view = tip->view();
  EXPECT_EQ(view->fillColor(), QColor(0xFE, 0xE0, 0xE0));
  EXPECT_GT(view->cornerRadius(), 0);
  EXPECT_EQ(tip->textLabel()->textColor(), QColor(0xFA, 0x51, 0x51));
  EXPECT_EQ(tip->textLabel()->font().pixelSize(), 14);
  EXPECT_FALSE(tip->textLabel()->isTruncated());
  const QRect frame = view->geometry();
  EXPECT_EQ(frame.top(), QvIMExtendDiscountTipView::kTop);
  EXPECT_NEAR(frame.center().x(), root_->view()->width() / 2.0, 1);
  EXPECT_TRUE(frame.contains(view->mapTo(root_->view(), tip->closeButton()->geometry().center())));
  // 599 - 540 leaves 59, so the label has shrunk from "09:59s" to "59s" when the frame is
  // compared. This needs a user who is not the host, whose tip runs on past 60.
  tick(540);
  EXPECT_EQ(view->geometry(), frame) << "the tip keeps its place as the digits change";
  tip->dismissSelf();
}

// The role counts when the time comes, not when the tip was made: an
// attendee's hidden tip shown again after becoming host still brings the
// last minute, and a host who hands over gets no end call.
TEST_F(MeetingTimeTipTest, TheRoleIsAskedWhenTheTimeComes) {
  struct Row {
    const char* name;
    long start;
    bool hostAtStart;
    bool hostAtEnd;
    std::vector<std::string> calls;
  } rows[] = {
      {"made host during the countdown: the last minute", 70, false, true, {"lastMinute:60"}},
      {"host no more before the last minute: nothing", 70, true, false, {}},
      {"made host below a minute: the end", 30, false, true, {"finish"}},
      {"host no more below a minute: nothing", 30, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    calls_.clear();
    setHost(row.hostAtStart);
    Tip tip = QvIMExtendDiscountTipView::showTipInfoWithTime(row.start, root_->view());
    watch(tip);
    // After five ticks 65 or 25 seconds are left, so the role changes before the moment that
    // counts in every row.
    tick(5);
    setHost(row.hostAtEnd);
    // Together with the first five ticks this goes past zero in each row, so a late or second call
    // would show up too.
    tick(row.start);
    EXPECT_EQ(calls_, row.calls);
    EXPECT_FALSE(tip->isCounting());
  }
}

// The close button takes the tip away, but the countdown goes on: the host
// still gets the last minute.
TEST_F(MeetingTimeTipTest, CloseCallsKnowAndTheCountdownGoesOn) {
  setHost(true);
  Tip tip = QvIMExtendDiscountTipView::showTipInfoWithTime(62, root_->view());
  watch(tip);
  // Leaves 61 seconds, so the close comes one tick before the last minute and the next tick must
  // still report it.
  tick();
  tip->closeButton()->performClick();
  EXPECT_EQ(calls_, std::vector<std::string>{"know"});
  EXPECT_EQ(tip->view(), nullptr);
  EXPECT_TRUE(tip->isCounting());
  tick();
  EXPECT_EQ(calls_, (std::vector<std::string>{"know", "lastMinute:60"}));
  EXPECT_FALSE(tip->isCounting());
}

TEST_F(MeetingTimeTipTest, DismissSelfStopsWithoutCallingAnything) {
  setHost(true);
  // Outlives the inner block, which holds the only strong reference the test has; it expires only
  // if the stopped timer has let go of the tip as well.
  std::weak_ptr<QvIMExtendDiscountTipView> weak;
  {
    Tip tip = QvIMExtendDiscountTipView::showTipInfoWithTime(30, root_->view());
    weak = tip;
    watch(tip);
    tick(3);
    tip->dismissSelf();
    EXPECT_EQ(tip->currentTime(), 27);
    EXPECT_EQ(tip->view(), nullptr);
    EXPECT_FALSE(tip->isCounting());
  }
  EXPECT_TRUE(weak.expired()) << "a stopped tip is its owner's alone";
  // Longer than the 27 seconds that were left, so a surviving countdown would have finished.
  tick(40);
  EXPECT_TRUE(calls_.empty());
}

// While the user shares the screen the tip goes in the share toolbar's window.
TEST_F(MeetingTimeTipTest, ShowInWindowUsesTheContentView) {
  QMainWindow window;
  auto* content = new QWidget;
  window.setCentralWidget(content);
  window.resize(464, 105);
  window.show();
  Tip tip = QvIMExtendDiscountTipView::createWithTime(100);
  EXPECT_FALSE(tip->isCounting()) << "not before it is shown";
  tip->showInWindow(&window);
  EXPECT_EQ(tip->view()->parentWidget(), content);
  EXPECT_TRUE(tip->isCounting());
  tick();
  EXPECT_EQ(tip->currentTime(), 99);
  tip->dismissSelf();
}

TEST_F(MeetingTimeTipTest, RemainingTimeNoticeShowsTheTimeLeftUntilClosed) {
  // 600 and 599 both read ten minutes, so a started minute counts as a whole one; 45 is given in
  // seconds.
  const std::pair<long, const char*> rows[] = {
      {600, "本次会议将在10分钟后达到最大时长"},
      {599, "本次会议将在10分钟后达到最大时长"},
      {45, "本次会议将在45秒后达到最大时长"},
  };
  for (const auto& [seconds, text] : rows) {
    SCOPED_TRACE(seconds);
    QPointer<QvIMDiscoutToastView> notice = QvIMDiscoutToastView::showTipInfoWithTime(seconds, root_->view());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->parentWidget(), root_->view());
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->textLabel()->stringValue(), QString::fromUtf8(text));
    EXPECT_FALSE(notice->textLabel()->isTruncated());
    EXPECT_EQ(notice->geometry(), QRect((root_->view()->width() - 320) / 2, QvIMDiscoutToastView::kTop, 320, 40));
    // An hour is longer than any start in the rows, so running out of time must not close the
    // notice.
    tick(3600);
    EXPECT_TRUE(notice && notice->isVisible()) << "stays until closed";
    // The 45 row closes with the button and the others with dismissSelf, so both ways must delete
    // the notice.
    if (seconds == 45) {
      notice->closeButton()->performClick();
    } else {
      notice->dismissSelf();
    }
    settle();
    EXPECT_FALSE(notice);
  }
}

}  // namespace
