/*
 * Checks the root window's meeting-time behaviour by feeding it service messages, header ticks and
 * direct calls, then reading back its dialogs, sent commands, toasts and log lines. push delivers
 * a message as the socket would, advance and seconds move the test clock, and idle lets work
 * queued on the main queue run, so it has to come before checks on queued results. Ending the
 * meeting shows as an OVER command of type "1", leaving it as a recorded call, and the tests keep
 * the two apart. The table tests rebuild the window for each row through restart, so no row
 * inherits prompts or flags from the one before.
 */
#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qvim_process_helper.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "app/ui/dialogs/qvim_discout_toast_view.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "platform/ui/box.h"
#include "platform/ui/text_field.h"
#include "tests/support/wait_until.h"

#include <chrono>

namespace root_socket_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FlowLogSince;
using testsupport::waitUntil;

// The socket fixture's window, leaving and ending through a meeting manager
// of the test's own, so the shared one never starts its end.
class RootMeetingTimeTest : public RootSocketTest {
 protected:
  void SetUp() override {
    // The kill action is replaced before the base set-up, so nothing the window does while it is
    // built or used reaches a real process.
    QvIMProcessHelper::setKillActionForTesting([](pid_t) {});
    RootSocketTest::SetUp();
    manager_ = QvMeetingManager::createForTesting();
    // The window gets a raw pointer while the fixture owns the manager. On a restart the old
    // manager is released only when the new one is assigned, which is after the old window's
    // TearDown.
    root()->setMeetingManagerForTesting(manager_.get());
  }
  void TearDown() override {
    // The window is torn down while the harmless kill action is still in place; only then is that
    // action handed back.
    RootSocketTest::TearDown();
    QvIMProcessHelper::setKillActionForTesting({});
    // The shared manager outlives a single test, so a host role left here would leak into the next
    // one.
    QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
  }
  // A fresh window for the next row.
  void restart() {
    // Calls both halves by hand, so a row gets the same clean start as a separate test. The role
    // falls back to attendee, which is why rows call beHost after restart.
    TearDown();
    SetUp();
  }
  static void beHost(bool host) {
    // The role is set on the shared manager's own user and not on manager_, which is there for
    // leaving and ending.
    QvMeetingManager::shared().myself()->setRole(host ? QvMUserModel::kRoleHost : QvMUserModel::kRoleAttendee);
  }
  void seconds(int count) {
    // Steps second by second instead of jumping, so the per-second ticks and the work they cause
    // happen in their natural order.
    for (int i = 0; i < count; ++i) advance(1s);
  }

  // The meeting service's view of leaving: OVER "1" ends, the recorded call leaves.
  std::vector<std::string> overTypes() const {
    std::vector<std::string> types;
    // A command without a type is kept as an empty string, so an unexpected OVER still makes the
    // comparison fail.
    for (const json& data : sent("OVER")) types.push_back(data.value("type", ""));
    return types;
  }
  // The 0 stands for the false argument; a forced leave would not be counted here.
  int leaves() const { return root()->count("leaveMeetingForce:0"); }

  QvIMDiscoutToastView* remindNotice() const {
    // Searches the real widget tree instead of asking tipInfoToast(), so it proves that the notice
    // is on the window and not merely remembered.
    for (QWidget* child : root()->view()->findChildren<QWidget*>())
      if (auto* notice = dynamic_cast<QvIMDiscoutToastView*>(child)) return notice;
    return nullptr;
  }
  static QString sheetText(const std::shared_ptr<QvIMSheetStyleVC>& sheet) {
    // A missing sheet gives an empty string, so the text comparison fails with a readable message
    // instead of crashing on a null pointer.
    return sheet ? sheet->msgLbl()->attributedStringValue().string() : QString();
  }
  static bool tipVisible(const std::shared_ptr<QvIMExtendDiscountTipView>& tip) {
    // isVisibleTo asks whether the tip would show if its parent did. isVisible would also need the
    // window on screen, so a tip in a window that is not shown would count as hidden.
    return tip && tip->view() && tip->view()->isVisibleTo(tip->view()->parentWidget());
  }
  // Sheets are presented; the extension prompt lays itself over the window as a child.
  bool shown(const std::shared_ptr<platform::ui::ViewController>& dialog) const {
    const auto& presented = root()->presentedViewControllers();
    const auto& children = root()->childViewControllers();
    // A null dialog counts as not shown, so tests can pass a pointer without checking it first.
    return dialog && (std::find(presented.begin(), presented.end(), dialog) != presented.end() ||
                      std::find(children.begin(), children.end(), dialog) != children.end());
  }
  size_t openDialogs() const {
    // Among the child controllers only extension prompts are counted, because the window may have
    // other children that are not dialogs.
    size_t count = root()->presentedViewControllers().size();
    for (const auto& child : root()->childViewControllers())
      if (std::dynamic_pointer_cast<QvIMMeetingExtendAlertCtrl>(child)) ++count;
    return count;
  }

  std::unique_ptr<QvMeetingManager> manager_;
};

// --- The header's limit ---

TEST_F(RootMeetingTimeTest, TheLimitReachesTheHeaderOnlyWhenThereIsOne) {
  struct Row {
    const char* proves;
    const char* limit;
    const char* remind;
    bool monitors;
    const char* log;
  };
  const Row rows[] = {
      {"a limit starts the watch", "7200", "6600", true,
       "会议限制时长(meetingLimitTime):7200, 结束会议提醒时长:(meetingRemindTime):6600"},
      {"no limit, no watch", "0", "0", false, "会议限制时长(meetingLimitTime):0, 结束会议提醒时长:(meetingRemindTime):0"},
      {"a missing limit reads 0", "", "", false, "会议限制时长(meetingLimitTime):0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    // The header is created by hand because the limit is passed on only when a header exists.
    root()->setupHeaderView();
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setMeetingLimitTime(row.limit);
    info->setMeetingRemindTime(row.remind);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
    // Created before the call under test, so that lines from earlier rows cannot satisfy the
    // check.
    FlowLogSince log;
    // The qualified name calls this class's own version, even if the fixture's window overrides
    // the method.
    root()->QvMeetingRootViewCtl::queryMeetingMaxDuration();
    QvIMHeaderView* header = root()->headerView();
    EXPECT_EQ(header->startMonitorMaxDuration(), row.monitors);
    // Without a limit the method returns before it touches the header, so both values keep their
    // initial 0.
    EXPECT_EQ(header->configMeetingLimitTime(), row.monitors ? 7200 : 0);
    EXPECT_EQ(header->configMeetingRemindTime(), row.monitors ? 6600 : 0);
    // The log line is waited for, since it need not be readable the moment the call returns.
    EXPECT_TRUE(waitUntil([&] { return log.has(row.log); }));
  }
}

TEST_F(RootMeetingTimeTest, TheHeaderClockRemindsOnceThenGivesTheHostTheLastMinuteSheetAndEndsAtTheLimit) {
  beHost(true);
  root()->setupHeaderView();
  QvIMHeaderView* header = root()->headerView();
  // With a limit of 120 and a remind time of 30, the notice is due after 30 seconds with 90 left,
  // the sheet after 60, and the end after 120.
  header->setConfigMeetingLimitTime(120);
  header->setConfigMeetingRemindTime(30);
  header->setStartMonitorMaxDuration(true);

  seconds(29);
  // One second before the remind time, to catch a notice that comes too early.
  EXPECT_EQ(remindNotice(), nullptr);
  seconds(1);
  ASSERT_NE(remindNotice(), nullptr);
  EXPECT_EQ(remindNotice()->time(), 90) << "the seconds left to the limit";
  EXPECT_EQ(root()->tipInfoToast(), remindNotice());

  // Now 60 seconds in: the last minute begins.
  seconds(30);
  const auto sheet = root()->lastMinutesAlert();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(shown(sheet));
  EXPECT_EQ(remindNotice(), nullptr) << "the notice makes way for the sheet";
  EXPECT_EQ(sheetText(sheet), QStringLiteral("会议将在60s后结束"));
  // 75 seconds in, 45 are left. The same sheet has to carry the new text, otherwise each tick
  // would present another one.
  seconds(15);
  EXPECT_EQ(sheetText(root()->lastMinutesAlert()), QStringLiteral("会议将在45s后结束"));
  EXPECT_EQ(root()->lastMinutesAlert(), sheet) << "one sheet, its message replaced";

  FlowLogSince log;
  // Brings the clock to 119 of 120 seconds, where nothing may have ended yet. The next second
  // reaches the limit.
  seconds(44);
  EXPECT_TRUE(overTypes().empty());
  seconds(1);
  EXPECT_EQ(overTypes(), std::vector<std::string>{"1"}) << "the host ends the meeting for everybody";
  // A host must not leave as well as end, so the leave count is checked separately.
  EXPECT_EQ(leaves(), 0);
  EXPECT_EQ(root()->lastMinutesAlert(), nullptr);
  EXPECT_FALSE(shown(sheet));
  EXPECT_TRUE(waitUntil([&] { return log.has("会议到最大时长，自动离开会议"); }));
}

TEST_F(RootMeetingTimeTest, TheRemindNoticeShowsOnceAndAsynchronously) {
  root()->qvimHeaderViewWillReachMeetingMaxDuration(300);
  EXPECT_EQ(root()->tipInfoToast(), nullptr) << "queued on the main queue";
  idle();
  // The second call runs after the first notice is up, so it has to be dropped. The 300 checked at
  // the end shows that the first notice also kept its own seconds.
  root()->qvimHeaderViewWillReachMeetingMaxDuration(200);
  idle();
  int notices = 0;
  for (QWidget* child : root()->view()->findChildren<QWidget*>())
    if (dynamic_cast<QvIMDiscoutToastView*>(child)) ++notices;
  EXPECT_EQ(notices, 1);
  ASSERT_NE(root()->tipInfoToast(), nullptr);
  EXPECT_EQ(root()->tipInfoToast()->time(), 300);
}

TEST_F(RootMeetingTimeTest, TheLastMinuteCountdownIsTheHostsAndItsZeroEndsOrLeaves) {
  struct Row {
    const char* proves;
    bool hostAtLastMinute;
    bool hostAtCountdown;
    bool sheet;
    std::vector<std::string> overs;
    int leaves;
  };
  // The role is given twice per row, for the start of the last minute and for the countdown tick.
  // The third row changes it in between, which is the case where the tick itself must present the
  // sheet.
  const Row rows[] = {
      {"host: the sheet counts down, 0 ends the meeting", true, true, true, {"1"}, 0},
      {"attendee: no sheet, 0 leaves", false, false, false, {}, 1},
      {"host since the last minute began: the sheet comes with the countdown", false, true, true, {"1"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    beHost(row.hostAtLastMinute);
    root()->qvimHeaderViewDidReachLastMinute();
    idle();
    EXPECT_EQ(root()->lastMinutesAlert() != nullptr, row.hostAtLastMinute);
    beHost(row.hostAtCountdown);
    root()->qvimHeaderViewLastMinuteCountdown(45);
    idle();
    // Read again after the tick, because in the third row the sheet does not exist before it.
    const auto sheet = root()->lastMinutesAlert();
    ASSERT_EQ(sheet != nullptr, row.sheet);
    if (sheet) {
      EXPECT_TRUE(shown(sheet));
      EXPECT_EQ(sheet->titleStr(), QStringLiteral("结束会议"));
      EXPECT_TRUE(sheet->hideCancelBtn());
      EXPECT_EQ(sheet->confirmBtnBg(), QvIMColor::_ff4754());
      EXPECT_EQ(sheetText(sheet), QStringLiteral("会议将在45s后结束"));
    }
    // Zero is sent in each row, since it must act for attendees too, although they have no sheet.
    root()->qvimHeaderViewLastMinuteCountdown(0);
    idle();
    EXPECT_EQ(overTypes(), row.overs);
    EXPECT_EQ(leaves(), row.leaves);
    EXPECT_EQ(root()->lastMinutesAlert(), nullptr);
  }
}

TEST_F(RootMeetingTimeTest, TheLastMinuteSheetsConfirmEndsTheMeeting) {
  beHost(true);
  root()->qvimHeaderViewDidReachLastMinute();
  idle();
  ASSERT_NE(root()->lastMinutesAlert(), nullptr);
  // Confirms long before the countdown is over, so the end can come only from the button's
  // callback.
  root()->lastMinutesAlert()->onActConfirm();
  idle();
  EXPECT_EQ(overTypes(), std::vector<std::string>{"1"});
}

TEST_F(RootMeetingTimeTest, TheCountdownTextHighlightsItsSeconds) {
  struct Row {
    int64_t seconds;
    const char* before;
    const char* highlighted;
    const char* after;
  };
  // One-digit and two-digit values check that the highlighted part is cut by the length of the
  // number and not at a fixed width.
  const Row rows[] = {{45, "会议将在", "45s", "后结束"}, {5, "会议将在", "5s", "后结束"}, {60, "会议将在", "60s", "后结束"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    const platform::ui::AttributedString text = QvMeetingRootViewCtl::lastMinuteCountdownAttrStr(row.seconds);
    EXPECT_EQ(text.alignment, Qt::AlignHCenter);
    ASSERT_EQ(text.runs.size(), 3u);
    const QString parts[] = {QString::fromUtf8(row.before), QString::fromUtf8(row.highlighted),
                             QString::fromUtf8(row.after)};
    for (size_t i = 0; i < 3; ++i) {
      const auto& run = text.runs[i];
      // The middle run is the number with its "s"; the runs around it share the regular weight and
      // the quieter colour.
      const bool number = i == 1;
      EXPECT_EQ(run.text, parts[i]);
      EXPECT_EQ(run.color, number ? QvIMColor::_ff4754() : QvIMColor::_black066());
      EXPECT_EQ(run.font.pixelSize(), 12);
      EXPECT_EQ(run.font.weight(), number ? QFont::Medium : QFont::Normal);
    }
  }
}

// --- The extension prompt ---

TEST_F(RootMeetingTimeTest, TheExtensionPromptOffersWhatTheServiceAllows) {
  struct Row {
    int64_t seconds;
    std::vector<long> choices;
    const char* content;
    double height;
  };
  const char* single = "你的会议将在10分钟后结束，本次会议可延长15分钟，是否延长？";
  const char* several = "你的会议将在10分钟后结束，是否要延长？";
  // 1799 and 1800 lie on both sides of the second choice. The list heights grow by 40 a row on top
  // of 170, so two rows give 250 and four give 330, while the form without a list has its own
  // height of 162.
  const Row rows[] = {
      {1799, {}, single, 162},
      {1800, {900, 1800}, several, 250},
      {3600, {900, 1800, 3600}, several, 290},
      {7200, {900, 1800, 3600, 7200}, several, 330},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    restart();
    // restart has just made the user an attendee, and for an attendee the tip would open no
    // prompt.
    beHost(true);
    push("EXTEND_MEETING_TIME_TIP", {{"time", row.seconds}, {"extendFlag", "1"}});
    const auto alert = root()->extendAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(shown(alert));
    std::vector<long> choices;
    // Compares the seconds behind the items, which are what a confirm sends, and not their titles.
    for (const auto& item : alert->datasource()) choices.push_back(item->value());
    EXPECT_EQ(choices, row.choices);
    EXPECT_EQ(alert->contentStr(), QString::fromUtf8(row.content));
    EXPECT_EQ(alert->displaySize(), QSizeF(260, row.height));
    EXPECT_EQ(alert->titleStr(), QStringLiteral("延长会议"));
    EXPECT_EQ(alert->sureStr(), QStringLiteral("确认延长"));
  }
}

TEST_F(RootMeetingTimeTest, ASecondTipRefreshesTheOpenPromptAndConfirmingWithoutAChoiceAsksForFifteenMinutes) {
  beHost(true);
  push("EXTEND_MEETING_TIME_TIP", {{"time", 7200}});
  const auto alert = root()->extendAlert();
  ASSERT_NE(alert, nullptr);
  // Falls from four choices to the single form, so list, size and text all have to change in the
  // open prompt.
  push("EXTEND_MEETING_TIME_TIP", {{"time", 1799}});
  EXPECT_EQ(root()->extendAlert(), alert) << "the open prompt is updated in place";
  EXPECT_EQ(openDialogs(), 1u);
  EXPECT_TRUE(alert->datasource().empty());
  EXPECT_EQ(alert->displaySize(), QSizeF(260, 162));

  // The list is empty, so nothing can have been chosen. The confirm still has to ask for 900
  // seconds, the 15 minutes named in the prompt's text.
  alert->sureAction();
  idle();
  EXPECT_EQ(sent("EXTEND_MEETING_TIME"), std::vector<json>{json({{"time", "900"}, {"extend", "1"}})});
  EXPECT_TRUE(root()->extendAlertClick());
}

// --- The commands ---

TEST_F(RootMeetingTimeTest, TheRemainingTimeRaisesTheTipBelowTenMinutesAndEndsAtOnceAtZero) {
  struct Row {
    const char* proves;
    bool host;
    int64_t time;
    bool tip;
    bool visible;
    std::vector<std::string> overs;
    bool endLine;
  };
  // 600 and 599 mark the border: the tip is raised below ten minutes, not at ten. The last column
  // tells whether the handler ran to its end, which the early returns for 600 and 0 prevent.
  const Row rows[] = {
      {"600: nothing", true, 600, false, false, {}, false},
      {"599 for the host: the tip", true, 599, true, true, {}, true},
      {"599 for an attendee: a hidden tip", false, 599, true, false, {}, true},
      {"0 without a tip: the end", true, 0, false, false, {"1"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    beHost(row.host);
    FlowLogSince log;
    push("MEETING_ROOM_REMAIN_TIME", {{"time", row.time}});
    const auto tip = root()->extendTipToast();
    EXPECT_EQ(tip != nullptr, row.tip);
    EXPECT_EQ(tipVisible(tip), row.visible);
    // 599 seconds are 9 minutes and 59 seconds.
    if (tip) EXPECT_EQ(tip->textLabel()->stringValue(), QStringLiteral("会议将在09:59s后结束"));
    EXPECT_EQ(overTypes(), row.overs);
    // Waits for the opening line first. Only then does the absence of the closing line mean
    // something, because the log has caught up with the handler.
    ASSERT_TRUE(waitUntil([&] { return log.has("onMeetingRoomRemainTime 处理开始 >>>"); }));
    EXPECT_EQ(log.has("[mac-rtc][mac-websocket] onMeetingRoomRemainTime 处理完成 <<<"), row.endLine);
    EXPECT_EQ(log.has("remain time 回调直接为0，结束会议"), row.time == 0);
  }
}

TEST_F(RootMeetingTimeTest, WhileSharingTheTipGoesToTheShareWindow) {
  beHost(true);
  QWidget shareContent;
  shareContent.resize(800, 120);
  // The window under test hands this widget out as its share content, so no real share toolbar is
  // needed.
  root()->shareContent = &shareContent;
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 599}});
  const auto tip = root()->extendTipToast();
  ASSERT_NE(tip, nullptr);
  ASSERT_NE(tip->view(), nullptr);
  EXPECT_EQ(tip->view()->parentWidget(), &shareContent);
  // The tip's view is a child of the local widget, which deletes its children when it goes out of
  // scope. The tip is ended while both still exist.
  tip->dismissSelf();
  // The widget lives on this function's stack, so the window must not keep a pointer to it.
  root()->shareContent = nullptr;
}

TEST_F(RootMeetingTimeTest, WhileTheTipIsHeldTheLastMinuteIsArmedOnceAndOnlyForTheHost) {
  struct Row {
    const char* proves;
    bool host;
    bool armed;
  };
  const Row rows[] = {{"host", true, true}, {"attendee", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    beHost(row.host);
    // The first message only creates the tip. The last minute can be armed by a message only while
    // a tip is held.
    push("MEETING_ROOM_REMAIN_TIME", {{"time", 599}});
    const auto tip = root()->extendTipToast();
    push("MEETING_ROOM_REMAIN_TIME", {{"time", 45}});
    EXPECT_EQ(root()->showExtendDiscount(), row.armed);
    EXPECT_EQ(root()->extendSecond(), row.armed ? 45 : 0);
    // 30 is also below a minute, so just the flag already set keeps the stored 45 from being
    // replaced in the middle of a countdown.
    push("MEETING_ROOM_REMAIN_TIME", {{"time", 30}});
    EXPECT_EQ(root()->extendSecond(), row.armed ? 45 : 0) << "a third one changes nothing";
    EXPECT_EQ(root()->extendTipToast(), tip) << "no second tip";
  }
}

TEST_F(RootMeetingTimeTest, ATipTheHostClosedComesBackOnlyAfterASuccessfulExtension) {
  beHost(true);
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 599}});
  auto tip = root()->extendTipToast();
  ASSERT_NE(tip, nullptr);
  // Closing sets the mark that the host knows, but the window still holds the tip. The message for
  // 500 below therefore finds it and raises no new one.
  tip->closeAction();
  idle();
  EXPECT_TRUE(root()->knowExtendTip());
  EXPECT_FALSE(tipVisible(tip));
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 500}});
  EXPECT_EQ(root()->extendTipToast(), tip);
  EXPECT_FALSE(tipVisible(root()->extendTipToast()));

  // Success has to undo both the held tip and the mark. If either stayed, the next remaining time
  // would raise nothing.
  push("RSP_EXTEND_MEETING_TIME", {{"extendResult", 1}});
  EXPECT_EQ(root()->extendTipToast(), nullptr);
  EXPECT_FALSE(root()->knowExtendTip());
  EXPECT_EQ(messages(), std::vector<std::string>{"延长成功"});
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 599}});
  EXPECT_TRUE(tipVisible(root()->extendTipToast())) << "a new tip after the extension";
}

TEST_F(RootMeetingTimeTest, TheTipsOwnCountdownEndsTheMeetingOnlyForTheHost) {
  struct Row {
    const char* proves;
    bool host;
    std::vector<std::string> overs;
  };
  const Row rows[] = {{"the host's tip at 0 ends the meeting", true, {"1"}},
                      {"an attendee's hidden tip at 0 ends nothing", false, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    beHost(row.host);
    FlowLogSince log;
    // Small enough to count out, yet above 0, so the message raises a tip instead of ending the
    // meeting at once.
    push("MEETING_ROOM_REMAIN_TIME", {{"time", 3}});
    const auto tip = root()->extendTipToast();
    ASSERT_NE(tip, nullptr);
    // Two of three seconds: the count must not end early. The third one finishes it.
    seconds(2);
    EXPECT_TRUE(overTypes().empty());
    seconds(1);
    EXPECT_FALSE(tip->isCounting());
    EXPECT_EQ(overTypes(), row.overs);
    // Reaching 0 on the tip is not a leave for either role.
    EXPECT_EQ(leaves(), 0);
    if (row.host) EXPECT_TRUE(waitUntil([&] { return log.has("remain time 回调倒计时，达到最大时长，结束会议"); }));
  }
}

TEST_F(RootMeetingTimeTest, TheServicesEndCountdownClosesThePromptSendsNoExtensionAndEndsAtZero) {
  beHost(true);
  root()->setupHeaderView();  // its ticks drive the countdown
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 300}});
  const auto tip = root()->extendTipToast();
  // The prompt has to be open before the last minute is armed, since the first countdown tick is
  // what closes it.
  push("EXTEND_MEETING_TIME_TIP", {{"time", 1800}});
  ASSERT_NE(root()->extendAlert(), nullptr);
  // Below a minute with the tip held, so this arms the countdown with 5 and shows nothing yet.
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 5}});
  ASSERT_TRUE(root()->showExtendDiscount());

  seconds(1);
  EXPECT_EQ(root()->extendAlert(), nullptr) << "too late for the prompt";
  // The refusal uses the same command as a real request, with time and extend both "0"; a
  // confirmed prompt sends the chosen time with extend "1".
  EXPECT_EQ(sent("EXTEND_MEETING_TIME"), std::vector<json>{json({{"time", "0"}, {"extend", "0"}})});
  EXPECT_TRUE(root()->extendAlertClick());
  EXPECT_FALSE(tipVisible(tip));
  EXPECT_FALSE(tip->isCounting()) << "the dialog's count takes over from the tip's";
  const auto dialog = root()->extendLastAlert();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(shown(dialog));
  EXPECT_TRUE(dialog->hideCancelBtn());
  EXPECT_EQ(sheetText(dialog), QStringLiteral("会议将在5s后结束")) << "the first tick shows the current seconds";

  // 900 would normally open the prompt. The refusal just sent still counts as pending because no
  // answer has come.
  push("EXTEND_MEETING_TIME_TIP", {{"time", 900}});
  EXPECT_EQ(root()->extendAlert(), nullptr) << "a pending request opens no prompt";
  // The first tick showed 5 without counting, so three more ticks lead to 2.
  seconds(3);
  EXPECT_EQ(sheetText(dialog), QStringLiteral("会议将在2s后结束"));
  EXPECT_TRUE(overTypes().empty());
  seconds(1);
  EXPECT_EQ(sheetText(dialog), QStringLiteral("会议将在1s后结束"));
  // The sixth tick brings the count from 1 to 0, and the meeting ends on it.
  seconds(1);
  EXPECT_EQ(overTypes(), std::vector<std::string>{"1"});
  EXPECT_FALSE(root()->showExtendDiscount());
  EXPECT_FALSE(shown(dialog));
  // The refusal goes out once, on the tick that closed the prompt, and is not repeated by the
  // following ticks.
  EXPECT_EQ(sent("EXTEND_MEETING_TIME").size(), 1u);
}

TEST_F(RootMeetingTimeTest, TheServicesEndCountdownIsTheHostsAlone) {
  // Armed directly and without beHost, so the user is an attendee and the role check is what keeps
  // the dialog away.
  root()->setExtendSecond(10);
  root()->setShowExtendDiscount(true);
  root()->qvimExtendViewWillEndAfterSecond();
  idle();
  EXPECT_EQ(root()->extendLastAlert(), nullptr);
  EXPECT_EQ(openDialogs(), 0u);
}

TEST_F(RootMeetingTimeTest, TheExtensionTipOpensAndClosesThePromptForTheHostOnly) {
  struct Step {
    int64_t time;
    bool prompt;
  };
  struct Row {
    const char* proves;
    bool host;
    bool pending;
    std::vector<Step> steps;
  };
  // The 1200 after the 899 shows that a prompt closed by the service can open again, unlike one
  // with a request under way.
  const Row rows[] = {
      {"host: 900 opens, 899 closes", true, false, {{900, true}, {899, false}, {1200, true}}},
      {"a pending request: nothing opens", true, true, {{900, false}, {7200, false}}},
      {"attendee: nothing", false, false, {{900, false}, {899, false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    beHost(row.host);
    // Set after restart, which would otherwise bring a window without the mark.
    root()->setExtendAlertClick(row.pending);
    for (const Step& step : row.steps) {
      SCOPED_TRACE(step.time);
      push("EXTEND_MEETING_TIME_TIP", {{"time", step.time}, {"extendFlag", "1"}});
      EXPECT_EQ(root()->extendAlert() != nullptr, step.prompt);
      EXPECT_EQ(openDialogs(), step.prompt ? 1u : 0u);
    }
  }
}

TEST_F(RootMeetingTimeTest, TheExtensionResultClosesTheTipForEverybodyAndTellsOnlyTheHost) {
  struct Row {
    const char* proves;
    bool host;
    int64_t result;
    bool tipGone;
    std::vector<std::string> messages;
    size_t queries;
  };
  const Row rows[] = {
      {"host, extended", true, 1, true, {"延长成功"}, 0},
      {"attendee, extended", false, 1, true, {}, 0},
      {"host, refused: asks again", true, 0, false, {"延长失败，当前所选时长内可用会议资源不足"}, 1},
      {"attendee, refused", false, 0, false, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    beHost(row.host);
    push("MEETING_ROOM_REMAIN_TIME", {{"time", 500}});
    // Has to come before the pending mark is set, because with the mark the prompt would not open.
    if (row.host) push("EXTEND_MEETING_TIME_TIP", {{"time", 1800}});
    // Set by hand so that the check below proves the answer clears it, for attendees and for
    // refusals too.
    root()->setExtendAlertClick(true);
    push("RSP_EXTEND_MEETING_TIME", {{"extendResult", row.result}});
    EXPECT_FALSE(root()->extendAlertClick());
    EXPECT_EQ(root()->extendTipToast() == nullptr, row.tipGone);
    EXPECT_EQ(messages(), row.messages);
    // Only a refused host asks what can still be offered; the other rows must send no query.
    EXPECT_EQ(sent("QUERY_EXTEND_MEETING_TIME").size(), row.queries);
    if (row.host) EXPECT_EQ(root()->extendAlert() == nullptr, row.result == 1) << "a refused prompt stays for a new offer";
  }
}

TEST_F(RootMeetingTimeTest, ATakenSeatShowsWhyAndLeavesOrEndsFourSecondsLater) {
  struct Row {
    const char* proves;
    json data;
    std::string info;
    std::vector<std::string> overs;
    int leaves;
  };
  // The administrator's row uses capital letters to show that the type is compared without regard
  // to case. "create" ends the meeting only if isInitiator is false.
  const Row rows[] = {
      {"joined elsewhere", {{"type", "join"}}, "您已经在其他设备加入会议,当前设备被移出会议", {}, 1},
      {"created elsewhere", {{"type", "create"}, {"isInitiator", true}}, "您已经在其他设备创建会议,当前设备被移出会议",
       {}, 1},
      {"the administrator took the room back: the end",
       {{"type", "CREATE"}, {"isInitiator", false}},
       "会议室管理员已收回会议室使用权限",
       {"1"},
       0},
      {"another type only marks the exit", {{"type", "other"}}, "", {}, 0},
      {"no type only marks the exit", json::object(), "", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    FlowLogSince log;
    push("FORCE_OCCUPY", row.data);
    EXPECT_TRUE(root()->exitByForceOccupy());
    EXPECT_EQ(root()->forceOccupyInfo(), row.info);
    EXPECT_EQ(messages(), row.info.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.info});
    // 3.9 seconds, just before the toast's end: neither ending nor leaving may have started. The
    // next 100 ms complete the 4 seconds.
    advance(3900ms);
    EXPECT_TRUE(overTypes().empty());
    EXPECT_EQ(leaves(), 0);
    advance(100ms);
    EXPECT_EQ(overTypes(), row.overs);
    EXPECT_EQ(leaves(), row.leaves);
    ASSERT_TRUE(waitUntil([&] { return log.has("[mac-rtc][mac-websocket] onForceOccupy 处理开始 >>>"); }));
    // Rows without a reason text return early, so their log lacks the closing line.
    EXPECT_EQ(log.has("[mac-rtc][mac-websocket] onForceOccupy 处理完成 <<<"), !row.info.empty());
  }
}

TEST_F(RootMeetingTimeTest, SignedInElsewhereLeavesAfterTheToast) {
  push("REMOTE_LOGIN");
  EXPECT_EQ(messages(), std::vector<std::string>{"您的帐号已在其它设备登录"});
  // The leave is tied to the toast's end, 4 seconds after the message.
  advance(4s);
  EXPECT_EQ(leaves(), 1);
}

TEST_F(RootMeetingTimeTest, TheEndWarningLeavesTwoSecondsAfterItsCountdownWhateverHappens) {
  struct Row {
    const char* proves;
    bool closeDialog;
  };
  const Row rows[] = {{"the dialog counts down", false}, {"the dialog closed by the user", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    restart();
    // The time arrives as a string. 10 seconds plus 2 of grace put the leave 12 seconds after this
    // message.
    push("NTY_END_MEETING_TIP", {{"warnTime", "10"}, {"warnMessage", "会议存在违规内容，即将结束（10）"}});
    const auto alert = root()->senseAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(shown(alert));
    EXPECT_EQ(alert->originCount(), 10);
    EXPECT_TRUE(manager_->ignoreCmds()) << "participant events are no longer applied";
    // Closing the dialog must not cancel the leave, which was scheduled on its own before the
    // dialog was created.
    if (row.closeDialog) alert->closeAction();
    advance(1s);
    // If this warning were accepted, its leave would come about 3 seconds later. The count of 0
    // checked at 11.9 seconds rules that out.
    push("NTY_END_MEETING_TIP", {{"warnTime", "1"}, {"warnMessage", "again (1)"}});
    EXPECT_EQ(root()->senseAlert(), alert) << "a second warning changes nothing";
    // 1 + 10.9 seconds make 11.9; the following 100 ms reach 12.
    advance(10900ms);
    EXPECT_EQ(leaves(), 0);
    advance(100ms);
    EXPECT_EQ(leaves(), 1) << "12 s after the warning";
    // Extra time to show that the leave happens once and does not repeat.
    advance(5s);
    EXPECT_EQ(leaves(), 1);
  }
}

TEST_F(RootMeetingTimeTest, TooFewAudioUploadsRaiseTheAudioWarningAndTheCountStartsAgain) {
  struct Row {
    int64_t uploads;
    bool warning;
  };
  // 124 and 125 are the two sides of the border, and 0 is the case where nothing was sent at all.
  const Row rows[] = {{124, true}, {125, false}, {0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uploads);
    restart();
    // The link is made of two stubs, since the test needs the counter and no real sending.
    auto transmission = QvMAudioTransmission::createWithLink({[] { return 0; }, [](const QByteArray&) {}});
    transmission->setLastAudioSendCount(row.uploads);
    QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(transmission);
    FlowLogSince log;
    push("NTY_AUDIO_WAIT_TIMEOUT");
    // Checked for 125 as well: the count starts again even when no warning is raised.
    EXPECT_EQ(transmission->lastAudioSendCount(), 0);
    EXPECT_EQ(root()->audioSwitched(), row.warning);
    EXPECT_EQ(root()->audioInfoView() != nullptr, row.warning);
    EXPECT_TRUE(waitUntil([&] {
      return log.has("[mac-rtc][mac-audio]前十秒 上传音频次数：" + std::to_string(row.uploads));
    }));
    // The room info manager is shared, so the row's transmission is taken out before it can reach
    // another row or test.
    QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(nullptr);
  }
}

TEST_F(RootMeetingTimeTest, AnAudioOffsetLimitReconnectsTheMeetingSocket) {
  FlowLogSince log;
  push("NTY_AUDIO_OFFSET_LIMIT");
  EXPECT_TRUE(waitUntil([&] {
    // The order counts: the timeover timer has to be running before the reconnect is tried.
    return log.inOrder({"[mac-websocket] 开始 timeover 计时器", "[mac-websocket] ws 试图重连 - 原因:收到 audioOffsetLimit"});
  }));
}

// --- Not the host any more, and leaving ---

TEST_F(RootMeetingTimeTest, ANonHostLosesTheTipThePromptAndTheEndCountdown) {
  beHost(true);
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 300}});
  push("EXTEND_MEETING_TIME_TIP", {{"time", 1800}});
  const auto tip = root()->extendTipToast();
  ASSERT_TRUE(tipVisible(tip));
  ASSERT_NE(root()->extendAlert(), nullptr);
  // The role changes without any message, so what closes below is the work of hideExtendPrompts
  // alone.
  beHost(false);
  root()->QvMeetingRootViewCtl::hideExtendPrompts();
  idle();
  EXPECT_FALSE(tipVisible(tip));
  EXPECT_TRUE(tip->isCounting()) << "hidden, not ended";
  EXPECT_EQ(root()->extendTipToast(), tip) << "held until an extension succeeds";
  EXPECT_EQ(root()->extendAlert(), nullptr);

  // Host again for the second half, because the end dialog is presented to a host only.
  beHost(true);
  root()->setExtendSecond(30);
  root()->setShowExtendDiscount(true);
  // Called directly, since this test sets up no header whose ticks would do it.
  root()->qvimExtendViewWillEndAfterSecond();
  idle();
  const auto dialog = root()->extendLastAlert();
  ASSERT_NE(dialog, nullptr);
  beHost(false);
  root()->QvMeetingRootViewCtl::hideExtendPrompts();
  idle();
  EXPECT_FALSE(shown(dialog));
  // The flag has to fall with the dialog, or a later tick could present it again.
  EXPECT_FALSE(root()->showExtendDiscount());
  EXPECT_EQ(openDialogs(), 0u);
}

TEST_F(RootMeetingTimeTest, LeavingClosesEveryPromptAndStopsTheirCountdowns) {
  beHost(true);
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 300}});
  push("EXTEND_MEETING_TIME_TIP", {{"time", 1800}});
  root()->qvimHeaderViewWillReachMeetingMaxDuration(300);
  // No sheet exists yet, so for a host this tick presents one, as it would for somebody who became
  // host during the last minute.
  root()->qvimHeaderViewLastMinuteCountdown(40);
  idle();
  push("NTY_END_MEETING_TIP", {{"warnTime", "30"}, {"warnMessage", "(30)"}});
  // The three are the extension prompt, the last-minute sheet and the warning. The tip and the
  // remind notice are plain views and are not counted.
  ASSERT_EQ(openDialogs(), 3u);
  const auto tip = root()->extendTipToast();
  // Kept here so that its count can be checked after the window has closed it.
  const auto warning = root()->senseAlert();

  root()->cleanSubModule();
  idle();
  EXPECT_EQ(openDialogs(), 0u);
  EXPECT_FALSE(tip->isCounting());
  EXPECT_FALSE(warning->isCounting());
  EXPECT_EQ(remindNotice(), nullptr);
  EXPECT_EQ(root()->lastMinutesAlert(), nullptr);
  // Longer than the warning's 30 + 2 seconds, so its scheduled leave falls inside this time.
  seconds(40);
  EXPECT_EQ(leaves(), 1) << "the warning's leave still comes";
  EXPECT_TRUE(overTypes().empty()) << "no countdown ends the meeting any more";
}

TEST_F(RootMeetingTimeTest, AnEndPromptClosesTheExtensionPromptWithTheOtherSheets) {
  beHost(true);
  push("EXTEND_MEETING_TIME_TIP", {{"time", 1800}});
  ASSERT_NE(root()->extendAlert(), nullptr);
  // Called by itself, without presenting an end dialog, to show that this step also covers the
  // extension prompt, which is a child of the window and not a presented sheet.
  root()->dismissOtherAlert();
  idle();
  EXPECT_EQ(root()->extendAlert(), nullptr);
}

}  // namespace
}  // namespace root_socket_test
