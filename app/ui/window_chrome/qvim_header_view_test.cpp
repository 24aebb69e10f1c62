/*
 * Drives a real header on a hand-moved clock and checks what it shows, what it tells its delegate
 * and what it logs. The fixture installs the clock and a virtual Wi-Fi client before any header
 * exists; makeHeader() then pairs a header with a recording delegate. Tests move time with tick()
 * or advance(), both of which drain the main queue so that timer blocks have run before the
 * checks. Wi-Fi reports run on another queue and need readsAfterReports() to wait for them.
 * Meeting number and room state live in shared singletons that are reset around each test.
 */
#include "app/ui/window_chrome/qvim_header_view.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/net/wifi_client.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qvim_header_view_test {
namespace {

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;
namespace net = platform::net;

// Every call the header makes, as "<tick>:<method>[(<argument>)]".
class RecordingDelegate final : public QvIMHeaderViewDelegate {
 public:
  // Holds a reference to the fixture's pointer, not a copy, so tick numbers are read from
  // whichever header that pointer names at the time of the call. The two flags choose which
  // optional methods the delegate claims to have.
  RecordingDelegate(const QvIMHeaderView*& header, bool lastMinute, bool countdown)
      : header_(header), lastMinute_(lastMinute), countdown_(countdown) {}

  bool respondsToQvimHeaderViewDidReachLastMinute() const override { return lastMinute_; }
  bool respondsToQvimHeaderViewLastMinuteCountdown() const override { return countdown_; }
  void qvimHeaderViewDidClickMeetingInfo(QWidget* anchor) override {
    anchors.push_back(anchor);
    record("meetingInfo");
  }
  void qvimHeaderViewDidClickFullScreenBtn() override { record("fullScreen"); }
  // Ticks are only counted; recording them in calls would bury the few events the tests compare.
  void qvimHeaderViewCountAction() override { ++ticks; }
  void qvimHeaderViewWillReachMeetingMaxDuration(int64_t left) override {
    record("willReach(" + std::to_string(left) + ")");
  }
  void qvimHeaderViewDidReachLastMinute() override { record("lastMinute"); }
  void qvimHeaderViewLastMinuteCountdown(int64_t left) override { countdowns.push_back(left); }
  // Stores the tick number, so a test can tell which ticks lacked the call and not just how many
  // there were.
  void qvimExtendViewWillEndAfterSecond() override { extendTicks.push_back(header_->returnTimeCount()); }

  std::vector<std::string> calls;
  std::vector<QWidget*> anchors;
  std::vector<int64_t> countdowns;
  std::vector<int64_t> extendTicks;
  int64_t ticks = 0;

 private:
  void record(const std::string& what) { calls.push_back(std::to_string(header_->returnTimeCount()) + ":" + what); }

  const QvIMHeaderView*& header_;
  bool lastMinute_;
  bool countdown_;
};

using chrome_test::sendEnter;
using chrome_test::sendLeave;
using chrome_test::sendMouse;
using chrome_test::sendClick;

// A header on the manual clock, in a room whose meeting number the test
// chooses, with a virtual Wi-Fi client.
class HeaderViewTest : public testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // Set before any header is built, because the header reads the number in its constructor.
    QvMeetingSdkConfig::shared().setPmi("987 654 321");
  }
  void TearDown() override {
    header_.reset();  // cancels its clock before the manual clock goes
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setPmi("");
  }

  // A second call replaces both header and delegate, so each row of a table starts at tick 0 with
  // empty records. The fixture holds the delegate's owning reference; the header keeps a weak one.
  QvIMHeaderView& makeHeader(bool lastMinute = true, bool countdown = true) {
    header_ = std::make_unique<QvIMHeaderView>();
    header_->resize(940, QvIMHeaderView::kHeight);
    header_->show();  // a hidden view gets its resize only when shown
    headerSeen_ = header_.get();
    delegate_ = std::make_shared<RecordingDelegate>(headerSeen_, lastMinute, countdown);
    header_->setActionDelegate(delegate_);
    return *header_;
  }
  // One second at a time: the timer merges firings that are still pending.
  void tick(int64_t seconds) {
    for (int64_t i = 0; i < seconds; ++i) {
      clock_->advance(1s);
      dispatch::runMainQueueUntilIdle();
    }
  }
  // Waits for the Wi-Fi reports asked for so far.
  static int readsAfterReports(const net::VirtualWifiClient& wifi) {
    // The queue is serial, so an empty synchronous block returns only after every report queued
    // before it has finished. Without this wait the read count would depend on thread timing.
    QvIMHeaderView::wifiReportQueue()->sync([] {});
    return wifi.reads();
  }
  // For steps other than whole seconds, such as the full-screen button's 250 ms guard.
  void advance(dispatch::Duration by) {
    clock_->advance(by);
    dispatch::runMainQueueUntilIdle();
  }
  // Only publishes the room's value; the header picks it up when updateTimeCount() is called.
  void setRunningTime(int64_t seconds) {
    auto room = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    room->setMeetingEscapeTime(seconds);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(room);
  }

  // Declaration order matters: members are destroyed in reverse, so the header goes before the
  // scoped clock and the scoped Wi-Fi client it runs on.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<net::VirtualWifiClient> wifi_ = std::make_shared<net::VirtualWifiClient>();
  net::ScopedWifiClient scopedWifi_{wifi_};
  std::unique_ptr<QvIMHeaderView> header_;
  const QvIMHeaderView* headerSeen_ = nullptr;
  std::shared_ptr<RecordingDelegate> delegate_;
};

// Checks the text on both sides of the switch at 3600 and that the wider area keeps its left edge.
TEST_F(HeaderViewTest, DurationTextAndAreaWidthFollowTheClock) {
  struct Row {
    int64_t tick;
    const char* text;
    int width;
  };
  const Row rows[] = {
      {59, "00:59", 40}, {3599, "59:59", 40}, {3600, "01:00:00", 60}, {3661, "01:01:01", 60}, {36000, "10:00:00", 60},
  };
  QvIMHeaderView& header = makeHeader();
  EXPECT_EQ(header.timeLbl()->stringValue(), QStringLiteral("00:00"));
  const int timeX = header.timeView()->x();
  for (const Row& row : rows) {
    // Advances by the difference from the current count, so the rows must be in ascending order:
    // from 59 to 3599 this is 3540 ticks.
    tick(row.tick - header.returnTimeCount());
    SCOPED_TRACE(row.text);
    EXPECT_EQ(header.timeLbl()->stringValue(), QString::fromLatin1(row.text));
    EXPECT_EQ(header.timeView()->width(), row.width);
    EXPECT_EQ(header.timeLbl()->width(), row.width) << "the text fills its area";
    EXPECT_EQ(header.timeView()->x(), timeX) << "the area grows to the right";
  }
  EXPECT_EQ(delegate_->ticks, 36000) << "one count call per tick";
}

TEST_F(HeaderViewTest, WifiIsReportedEveryTenthTickAndNeverWithoutAnInterface) {
  struct Row {
    const char* name;
    bool hasInterface;
    int reportsIn35Ticks;
  };
  const Row rows[] = {{"with an interface", true, 3}, {"without Wi-Fi", false, 0}};
  // The rate 144.4 is expected as 144.40, since the report prints two decimals.
  const std::string line = "[mac-rtc][mac-mervo] 网络信息 1、传输速率:144.40(Mbps),2、信号强度：-52";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hasInterface) {
      net::WifiInterface wlan;
      wlan.name = "wlan0";
      wlan.ssid = "office";
      wlan.bssid = "02:00:00:00:00:01";
      wlan.transmitRate = 144.4;
      wlan.rssiValue = -52;
      wlan.noiseMeasurement = -95;
      wifi_->setInterface(wlan);
    } else {
      wifi_->setInterface(std::nullopt);
    }
    const testsupport::FlowLogSince log;
    // The client is shared by both rows, so reads are compared with a starting value and not with
    // 0.
    const int readsBefore = readsAfterReports(*wifi_);
    makeHeader();
    EXPECT_EQ(readsAfterReports(*wifi_), readsBefore) << "nothing at creation";
    tick(9);
    EXPECT_EQ(readsAfterReports(*wifi_), readsBefore);
    // Together with the 9 before, this makes 35 ticks, enough for the reports at 10, 20 and 30 but
    // not for the one at 40.
    tick(26);
    // Both rows expect 3 reads: the client is asked even when it has no interface, and only the
    // log line is left out then.
    EXPECT_EQ(readsAfterReports(*wifi_) - readsBefore, 3) << "ticks 10, 20 and 30 ask";
    EXPECT_EQ(testsupport::occurrences(log.text(), line), size_t(row.reportsIn35Ticks));
    EXPECT_EQ(log.text().find("office"), std::string::npos) << "the network's name stays out of the flow log";
  }
}

// Walks up to each threshold and then over it: 299 and 300 for the reminder, 539 and 540 for the
// last minute, which starts 60 before the limit of 600.
TEST_F(HeaderViewTest, MaximumDurationWatchRemindsThenCountsDownTheLastMinute) {
  QvIMHeaderView& header = makeHeader();
  header.setConfigMeetingLimitTime(600);
  header.setConfigMeetingRemindTime(300);
  header.setStartMonitorMaxDuration(true);
  const testsupport::FlowLogSince log;

  tick(299);
  EXPECT_TRUE(delegate_->calls.empty());
  tick(1);
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"300:willReach(300)"});
  tick(239);
  EXPECT_EQ(delegate_->calls.size(), 1u);
  tick(1);
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"300:willReach(300)", "540:lastMinute"}));
  // The tick that starts the last minute sends no countdown value; the first one, 59, comes on
  // tick 541.
  EXPECT_TRUE(delegate_->countdowns.empty());

  tick(60);
  std::vector<int64_t> expected;
  for (int64_t left = 59; left >= 0; --left) expected.push_back(left);
  EXPECT_EQ(delegate_->countdowns, expected) << "59 ... 0 on ticks 541 ... 600";
  EXPECT_TRUE(header.countdownZeroNotified());

  // By now the reminder, last-minute and zero flags are all set, so no stage of the watch can run
  // again.
  tick(100);
  EXPECT_EQ(delegate_->countdowns.size(), 60u) << "nothing after 0";
  EXPECT_EQ(delegate_->calls.size(), 2u) << "each notice once";
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] 触发会议最后一分钟倒计时"), 1u);
  // The log shows the value before each step, so it runs from 60 to 1 while the delegate receives
  // 59 to 0.
  EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-ui] 触发会议最大时长最后一分钟内 倒计时:60 秒",
                           "[mac-rtc][mac-ui] 触发会议最大时长最后一分钟内 倒计时:1 秒"}));
}

TEST_F(HeaderViewTest, RunningTimeFromTheServicePastBothThresholdsGivesTheReminderFirst) {
  QvIMHeaderView& header = makeHeader();
  header.setConfigMeetingLimitTime(600);
  header.setConfigMeetingRemindTime(300);
  header.setStartMonitorMaxDuration(true);
  // Five ticks first, so that the shown duration and the watch's counter differ once the room's
  // value is taken.
  tick(5);
  setRunningTime(560);
  header.updateTimeCount();
  EXPECT_EQ(header.timeCountForEnd(), 560);
  EXPECT_EQ(header.returnTimeCount(), 5) << "the duration shown keeps its own count";

  // The counter goes from 560 to 561, past both 300 and 540, yet only the reminder is given; the
  // last minute follows on tick 7.
  tick(1);
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"6:willReach(39)"}) << "600 - 561 left";
  tick(1);
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"6:willReach(39)", "7:lastMinute"}));
  tick(1);
  // The countdown is its own count from 60: its first step sends 59 although the watch's counter
  // stands at 563.
  EXPECT_EQ(delegate_->countdowns, std::vector<int64_t>{59});
}

// The flags move even when the delegate lacks a method, and that decides what later ticks do. In
// the first row the phase opens at 540 and never ends; in the second, tick 541 lowers the unset
// countdown from 0 to -1, which is reported as 0 and closes the phase.
TEST_F(HeaderViewTest, WatchWithoutTheLastMinuteMethodsSetsItsFlagsAnyway) {
  struct Row {
    const char* name;
    bool lastMinute;
    bool countdown;
    std::vector<int64_t> countdowns;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"no countdown method: the watch stays in its countdown phase", true, false, {}, {"540:lastMinute"}},
      {"no last-minute method: the countdown is never set, the next tick reports 0", false, true, {0}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvIMHeaderView& header = makeHeader(row.lastMinute, row.countdown);
    header.setConfigMeetingLimitTime(600);
    header.setConfigMeetingRemindTime(900);  // past the maximum: never due in this run
    header.setStartMonitorMaxDuration(true);
    tick(700);
    EXPECT_EQ(delegate_->calls, row.calls);
    EXPECT_EQ(delegate_->countdowns, row.countdowns);
    EXPECT_TRUE(header.didReachLastMinuteNotified());
    EXPECT_FALSE(header.willReachMaxDurationNotified()) << "the reminder waits while the countdown phase lasts";
  }
}

// Thresholds alone start nothing. Without setStartMonitorMaxDuration(true) no notice comes even
// 100 ticks past the limit, while the plain tick call goes on.
TEST_F(HeaderViewTest, WatchIsIdleUntilTheOwnerStartsIt) {
  QvIMHeaderView& header = makeHeader();
  header.setConfigMeetingLimitTime(600);
  header.setConfigMeetingRemindTime(300);
  tick(700);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_TRUE(delegate_->countdowns.empty());
  EXPECT_EQ(delegate_->ticks, 700);
}

// A tick makes the end-countdown call unless the watch used it for a last-minute step. Opening the
// last minute at 540 does not use up the tick, so the skipped range begins at 541.
TEST_F(HeaderViewTest, EveryTickOutsideTheLastMinuteCountdownAsksForTheServicesEndCountdown) {
  struct Row {
    const char* name;
    bool watch;
    bool countdown;
    std::vector<int64_t> skipped;  // ticks without the call
  };
  std::vector<int64_t> lastMinute;
  for (int64_t tick = 541; tick <= 600; ++tick) lastMinute.push_back(tick);
  const Row rows[] = {
      {"the watch's countdown ticks 541 ... 600 are its own", true, true, lastMinute},
      {"without the watch every tick", false, true, {}},
      {"a delegate without the countdown method gets every tick", true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvIMHeaderView& header = makeHeader(true, row.countdown);
    header.setConfigMeetingLimitTime(600);
    header.setConfigMeetingRemindTime(300);
    header.setStartMonitorMaxDuration(row.watch);
    tick(700);
    std::vector<int64_t> skipped;
    // Matches the recorded ticks against 1 to 700 in order; i moves on only at a match, and
    // unmatched ticks are collected. Recorded ticks 1, 2 and 4 would leave 3 as skipped.
    for (int64_t tick = 1, i = 0; tick <= 700; ++tick) {
      if (i < int64_t(delegate_->extendTicks.size()) && delegate_->extendTicks[size_t(i)] == tick) {
        ++i;
      } else {
        skipped.push_back(tick);
      }
    }
    EXPECT_EQ(skipped, row.skipped);
    // The two sizes add up to 700 only if no tick was recorded twice: a duplicate would block i
    // and make every later tick look skipped.
    EXPECT_EQ(delegate_->extendTicks.size() + skipped.size(), 700u) << "once a tick at most";
  }
}

// Clicks fall at 0, 100 and 250 ms. The first disables the button, the second meets it disabled,
// and the third comes just after the guard has run out.
TEST_F(HeaderViewTest, FullScreenClicksReachTheDelegateAtMostOncePerQuarterSecond) {
  QvIMHeaderView& header = makeHeader();
  QWidget* button = header.fullscreenBtn();
  const QPointF centre(12, 12);
  sendClick(button, centre, centre);
  advance(100ms);
  sendClick(button, centre, centre);
  // The prefix is 0 because less than a second has passed and the clock has not ticked yet.
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"0:fullScreen"}) << "the second click 0.1 s later is lost";
  advance(150ms);
  sendClick(button, centre, centre);
  EXPECT_EQ(delegate_->calls.size(), 2u) << "0.25 s after the first the button answers again";
}

// Each row presses at the same point and varies only the release. The area is 24 high, so a
// release at y 30 lies below it.
TEST_F(HeaderViewTest, MeetingNumberClickCountsOnlyWhenReleasedInsideTheArea) {
  struct Row {
    const char* name;
    QPointF release;
    size_t calls;
  };
  QvIMHeaderView& header = makeHeader();
  QWidget* pmi = header.pmiView();
  const QPointF inside(pmi->width() / 2.0, 12);
  const Row rows[] = {
      {"released inside", inside, 1},
      {"released to the right of it", QPointF(pmi->width() + 5, 12), 0},
      {"released below it", QPointF(10, 30), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One header serves all rows, so the records are emptied before each click.
    delegate_->calls.clear();
    delegate_->anchors.clear();
    sendClick(pmi, inside, row.release);
    ASSERT_EQ(delegate_->calls.size(), row.calls);
    if (row.calls) {
      EXPECT_EQ(delegate_->anchors.front(), pmi) << "the area anchors the popover";
    }
  }
}

// The longer number comes second, since each row's duration must start further right than the one
// before.
TEST_F(HeaderViewTest, LongMeetingNumberWidensItsAreaAndMovesTheDurationRight) {
  struct Row {
    const char* pmi;
  };
  const Row rows[] = {{"987 654 321"}, {"98765432109876543210987654321"}};
  int previousTimeX = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pmi);
    // Must come before makeHeader(): the text and the width are taken while the header is built.
    QvMeetingSdkConfig::shared().setPmi(row.pmi);
    QvIMHeaderView& header = makeHeader();
    const QString text = QStringLiteral("会议号：") + QString::fromLatin1(row.pmi);
    EXPECT_EQ(header.pmiLbl()->stringValue(), text);
    const double textWidth = platform::ui::TextField::textWidth(
        platform::ui::AttributedString(text, platform::ui::systemFont(12), Qt::white));
    // The expected width repeats the header's own sum, the text width rounded up plus 18 for the
    // insets and the arrow. The colour passed for measuring does not affect it.
    EXPECT_EQ(header.pmiView()->width(), int(std::ceil(textWidth)) + 18);
    EXPECT_GE(header.pmiLbl()->width(), textWidth) << "the text fits beside the arrow";
    EXPECT_EQ(header.pmiView()->x(), 6 + 24 + 10 + 1 + 10);
    EXPECT_EQ(header.timeView()->x(), header.pmiView()->geometry().right() + 1 + 10 + 1 + 10);
    EXPECT_GT(header.timeView()->x(), previousTimeX);
    previousTimeX = header.timeView()->x();
  }
}

TEST_F(HeaderViewTest, StripPlacesItsViewsAsLaidOut) {
  QvIMHeaderView& header = makeHeader();
  EXPECT_EQ(header.wifiIcon()->geometry(), QRect(6, 4, 24, 24));
  EXPECT_EQ(header.pmiView()->height(), 24);
  EXPECT_EQ(header.pmiView()->y(), 4);
  // The arrow is 8 wide with 2 left over at the right edge, hence width - 10; in an area 24 high
  // it is centred at y 8.
  EXPECT_EQ(header.arrowIcon()->geometry(), QRect(header.pmiView()->width() - 10, 8, 8, 8));
  EXPECT_EQ(header.timeView()->geometry().size(), QSize(40, 24));
  EXPECT_EQ(header.fullscreenBtn()->geometry(), QRect(940 - 6 - 24, 4, 24, 24));
  NSLabel* speaker = header.voiceVolumeLabel();
  EXPECT_EQ(speaker, header.voiceVolumeLabel()) << "made once";
  EXPECT_EQ(speaker->text(), QStringLiteral("正在说话："));
  // QRect::center() rounds down from the last pixel: a label over 0 to 939 has its centre at 469,
  // which is 940 / 2 - 1.
  EXPECT_EQ(speaker->geometry().center().x(), 940 / 2 - 1) << "centred in the strip";
  // The header is already shown, so the resize reaches layoutViews() and moves the views tied to
  // the width.
  header.resize(1300, QvIMHeaderView::kHeight);
  EXPECT_EQ(header.fullscreenBtn()->x(), 1300 - 30) << "the button keeps to the right edge";
  EXPECT_EQ(speaker->geometry().center().x(), 1300 / 2 - 1);

  header.updateFullScreenBtn(true);
  EXPECT_EQ(header.fullscreenBtn()->toolTip(), QStringLiteral("退出全屏模式"));
  header.updateFullScreenBtn(false);
  EXPECT_EQ(header.fullscreenBtn()->toolTip(), QStringLiteral("进入全屏模式"));
}

// The duration is centred in its area, so digits of unequal width would make it shift from second
// to second.
TEST_F(HeaderViewTest, DurationDigitsAllTakeOneWidthSoTheTextStaysPut) {
  QvIMHeaderView& header = makeHeader();
  const platform::ui::TextField* label = header.timeLbl();
  const auto width = [label](const QString& text) {
    return platform::ui::TextField::textWidth(platform::ui::AttributedString(text, label->font(), label->textColor()));
  };
  const double zeros = width(QStringLiteral("00:00:00"));
  for (char digit = '1'; digit <= '9'; ++digit) {
    // Puts the same digit in four places and leaves the zeros; for 3 the text is 03:33:03.
    const QString text = QStringLiteral("0%1:%1%1:0%1").arg(QChar::fromLatin1(digit));
    EXPECT_DOUBLE_EQ(width(text), zeros) << text.toStdString();
  }
  EXPECT_LE(zeros, 60) << "the widest text fits the widened area";
  EXPECT_LE(width(QStringLiteral("00:00")), 40);
}

// The zone is 14 high at the bottom of an area 24 high, so in widget coordinates it covers y from
// 10 to 24. Points 4 and 6 are outside, 18 and 20 inside.
TEST_F(HeaderViewTest, HoverOverTheMeetingNumberCountsOnlyItsLowerFourteenPoints) {
  QvIMHeaderView& header = makeHeader();
  QWidget* pmi = header.pmiView();
  sendEnter(pmi, QPointF(5, 4));
  EXPECT_NE(pmi->cursor().shape(), Qt::PointingHandCursor) << "the top 10 points are outside the zone";
  sendMouse(pmi, QEvent::MouseMove, QPointF(5, 18));
  EXPECT_EQ(pmi->cursor().shape(), Qt::PointingHandCursor);
  sendMouse(pmi, QEvent::MouseMove, QPointF(5, 6));
  EXPECT_EQ(pmi->cursor().shape(), Qt::ArrowCursor);
  // Moves back inside first, so that the leave event has a hover to end.
  sendMouse(pmi, QEvent::MouseMove, QPointF(5, 20));
  sendLeave(pmi);
  EXPECT_EQ(pmi->cursor().shape(), Qt::ArrowCursor);

  const testsupport::FlowLogSince log;
  // Entering the full-screen button also logs its tooltip, which a new header has set to the text
  // for entering full screen.
  sendEnter(header.fullscreenBtn(), QPointF(12, 12));
  EXPECT_EQ(header.fullscreenBtn()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] head view 的旁白为：进入全屏模式"));
}

// Covers both ways the clock can end, and a restart in between. The delegate's total goes from 3
// to 5 while the header's own count begins again at 0.
TEST_F(HeaderViewTest, ClockEndsWithStopTimerAndWithTheView) {
  QvIMHeaderView& header = makeHeader();
  tick(3);
  header.stopTimer();
  EXPECT_FALSE(header.isTimerRunning());
  tick(5);
  EXPECT_EQ(header.returnTimeCount(), 3);
  EXPECT_EQ(delegate_->ticks, 3);

  header.startTimer();
  EXPECT_EQ(header.returnTimeCount(), 0) << "a new start counts from 0";
  tick(2);
  EXPECT_EQ(delegate_->ticks, 5);
  // The fixture still holds the delegate after the header is gone, so its tick count can show
  // whether the timer kept firing.
  header_.reset();
  tick(5);
  EXPECT_EQ(delegate_->ticks, 5) << "a view that is gone never ticks";
}

// The timer's firings are blocks on the main queue, and the nested loop of an open menu has to run
// them as the main loop does.
TEST_F(HeaderViewTest, ClockTicksWhileAMenuRunsItsOwnEventLoop) {
  QvIMHeaderView& header = makeHeader();
  QMenu menu;
  menu.addAction(QStringLiteral("静音"));
  // Keeps -1 if the inner callback never runs, so that case cannot pass for a count of 0.
  int64_t seenInMenu = -1;
  QTimer::singleShot(0, &menu, [&] {
    clock_->advance(1s);  // posts the tick; only the menu's loop is running
    // A second zero-delay step lets the menu's loop deliver the posted tick before the count is
    // read.
    QTimer::singleShot(0, &menu, [&] {
      seenInMenu = header.returnTimeCount();
      menu.close();
    });
  });
  // Blocks until the inner callback closes the menu, so the checks below see the state left by the
  // nested loop.
  menu.exec(QPoint(0, 0));
  EXPECT_EQ(seenInMenu, 1);
  EXPECT_EQ(header.timeLbl()->stringValue(), QStringLiteral("00:01"));
}

TEST_F(HeaderViewTest, DelegateThatIsGoneIsNotCalled) {
  makeHeader();
  std::weak_ptr<RecordingDelegate> gone = delegate_;
  // Drops the one owning reference. The assertion below confirms that the header does not keep the
  // delegate alive.
  delegate_.reset();
  ASSERT_TRUE(gone.expired());
  tick(2);
  QWidget* button = header_->fullscreenBtn();
  // Sends the click down the full-screen path with no delegate to receive it; the header has to
  // get through without one.
  sendClick(button, QPointF(12, 12), QPointF(12, 12));
  EXPECT_EQ(header_->returnTimeCount(), 2) << "the header keeps its own display";
  EXPECT_EQ(header_->timeLbl()->stringValue(), QStringLiteral("00:02"));
}

}  // namespace
}  // namespace qvim_header_view_test
