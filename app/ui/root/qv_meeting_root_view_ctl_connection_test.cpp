/*
 * Drives the root controller through socket losses, returns, sign-in elsewhere and RTC timeouts,
 * and checks what the user would see and what gets sent, logged or left. Socket events enter
 * through the delegate, which posts them to the main queue, while the RTC reactions are mostly
 * called straight on the controller. Tests then move time with advance, press a prompt's button,
 * let the queue run with idle, and read toasts, prompts, flags and recorded calls. Two flags
 * decide which side may speak: with the entry requested and the RTC link down, the socket's loss
 * stays silent.
 */
#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/rtc_bridge/qvim_mervo_connect_manager.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "platform/ui/button.h"
#include "platform/ui/split_view_controller.h"

#include <chrono>
#include <functional>
#include <thread>

namespace root_connection_test {
namespace {

using namespace std::chrono_literals;
using root_socket_test::RootSocketTest;
using Delegate = QvIMSocketConnectionObjectDelegate;
using testsupport::FlowLogSince;
using testsupport::occurrences;

// The controller keeps its own copies of these texts in an unnamed namespace, so a change of
// wording there must be repeated here.
constexpr const char* kWsBroken = "服务异常，正在连接...";
constexpr const char* kNetworkBroken = "网络异常，正在连接...";
constexpr const char* kWsRecovered = "会议服务连接成功";

// Turns each socket event into one call made through the delegate, so the tests cover the
// delegate's posting as well as the controller's reaction.
class RootConnectionTest : public RootSocketTest {
 protected:
  void reconnectStart() { report([](Delegate& d) { d.qvimSocketReconnectStart(); }); }
  void reconnectSuccess() { report([](Delegate& d) { d.qvimSocketReconnectSuccess(); }); }
  void reconnectFail() { report([](Delegate& d) { d.qvimSocketReconnectFail(); }); }
  void networkAvailable(bool available) {
    report([available](Delegate& d) { d.qvimSocketNetworkAvailable(available); });
  }
  // Looks at the meeting window's content alone; toasts placed on a share window have to be read
  // with toastsIn on that widget.
  std::vector<std::string> mainToasts() const { return toastsIn(content()); }
  // Counts leaves requested with the argument false, which is what the connection code passes
  // wherever it leaves.
  int leaves() const { return root()->count("leaveMeetingForce:0"); }

  // Compares texts, not the message body. A one-button prompt is expected with an empty left text
  // and hideLeft true. On a null alert ASSERT_NE returns from this helper alone, and the calling
  // test goes on.
  static void expectAlert(const std::shared_ptr<QvIMFocusViewAlertCtrl>& alert, const char* title, const char* left,
                          const char* right, bool hideLeft) {
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleString().toStdString(), title);
    EXPECT_EQ(alert->leftString().toStdString(), left);
    EXPECT_EQ(alert->rightString().toStdString(), right);
    EXPECT_EQ(alert->needHide(), hideLeft);
  }
};

// The watch set at 0 s comes due at 5 s, but the return at 4 s has set the connected flag by then,
// so it ends without a toast. With neither toast nor prompt on screen the return is not announced
// either.
TEST_F(RootConnectionTest, AReconnectWithinFiveSecondsShowsNothingAtAll) {
  // Starting from connected makes the check after reconnectStart prove that the start itself
  // clears the flag.
  root()->setWsConnected(true);
  reconnectStart();
  EXPECT_FALSE(root()->wsConnected());
  advance(4s);
  reconnectSuccess();
  advance(2s);
  EXPECT_TRUE(mainToasts().empty());
  EXPECT_TRUE(messages().empty()) << "a reconnect nobody saw is not announced";
  EXPECT_TRUE(root()->wsConnected());
}

// Starts fall at 0 s, 4 s and 7 s. At 5 s the first watch finds the socket down again, so the
// connected flag alone would let it show a toast; the changed phase number is what stops it.
TEST_F(RootConnectionTest, TheFiveSecondWatchBelongsToItsOwnReconnectPhase) {
  reconnectStart();
  advance(2s);
  reconnectSuccess();
  advance(2s);
  reconnectStart();  // a new phase, 4 s after the first one began
  advance(1s);
  EXPECT_TRUE(mainToasts().empty()) << "the first phase's watch spoke for the second";
  advance(2s);
  reconnectSuccess();  // 3 s into the second phase
  EXPECT_TRUE(mainToasts().empty());
  EXPECT_TRUE(messages().empty()) << "a reconnect within 5 s is not announced";

  // This start is at 7 s. The second phase's watch still comes due at 9 s, inside this outage, and
  // must stay quiet; the toast belongs at 12 s.
  reconnectStart();
  advance(4999ms);
  EXPECT_TRUE(mainToasts().empty());
  advance(1ms);
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kWsBroken}) << "the third phase shows its toast at its own 5 s";
}

TEST_F(RootConnectionTest, ALongerOutageShowsOneToastAndItsEndIsAnnouncedWithTheMicrophoneStateSentAgain) {
  FlowLogSince log;
  // The second start meets firstReconnect_ already set, so it logs and returns without a new
  // phase. Had it begun one, the first watch would be outdated.
  reconnectStart();
  reconnectStart();
  EXPECT_EQ(occurrences(log.text(), "[mac-rtc][mac-websocket] 已经开始重连 - return"), 1u);
  advance(4999ms);
  EXPECT_TRUE(mainToasts().empty());
  advance(1ms);
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kWsBroken});
  EXPECT_NE(root()->wsBrokenToast(), nullptr);

  // Must be set before the return is reported, because the controller reads the microphone state
  // while handling that report and sends the switch again just when it is on.
  QvMeetingManager::shared().myself()->setAudioAvailable(true);
  reconnectSuccess();
  EXPECT_TRUE(mainToasts().empty());
  EXPECT_EQ(root()->wsBrokenToast(), nullptr);
  EXPECT_EQ(messages(), std::vector<std::string>{kWsRecovered});
  const std::vector<nlohmann::json> micOn{nlohmann::json{{"switchStatus", "on"}}};
  EXPECT_EQ(sent("SOUND_SWITCH"), micOn);
}

// The socket toast and showTipInfo ask connectionToastHost, which picks the share content during a
// share. The network report names the main window's content itself, so its toast lands there even
// while sharing.
TEST_F(RootConnectionTest, WhileTheUserSharesTheConnectionToastsGoToTheShareWindowButTheNetworkOneDoesNot) {
  QWidget shareContent;
  shareContent.resize(400, 120);
  root()->shareContent = &shareContent;
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  reconnectStart();
  advance(5s);
  root()->showTipInfo();
  EXPECT_EQ(toastsIn(&shareContent), (std::vector<std::string>{kWsBroken, kNetworkBroken}));
  EXPECT_TRUE(mainToasts().empty());
  // The return removes the toast that showTipInfo put on the share window, since both paths keep
  // their toast in mervoBrokenToast_ and the entry has not been requested. That empty slot lets
  // the next loss show a toast.
  networkAvailable(true);
  networkAvailable(false);
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kNetworkBroken}) << "the network toast stays on the meeting window";
  reconnectSuccess();
  EXPECT_TRUE(toastsIn(&shareContent).empty());
  // The earlier network toast is on the other window; showTipInfo dismisses it through the shared
  // pointer before showing its own.
  root()->showTipInfo();
  EXPECT_EQ(toastsIn(&shareContent), std::vector<std::string>{kNetworkBroken});
  EXPECT_TRUE(mainToasts().empty()) << "one network toast at a time";
}

// wsReconnected_ chooses the prompt: false gives leave or retry and then turns true, true gives
// leaving alone. The failures are reported directly, so no minute has to pass here.
TEST_F(RootConnectionTest, TheFirstMinuteWithoutTheSocketOffersOneRetryAndTheNextOnlyLeaving) {
  reconnectStart();
  advance(5s);
  reconnectFail();
  EXPECT_TRUE(mainToasts().empty()) << "the prompt replaces the toast";
  // Keeps the address to tell that the second failure leaves the same prompt up, not an equal new
  // one.
  QvIMFocusViewAlertCtrl* first = root()->wsTimeoutAlert().get();
  expectAlert(root()->wsTimeoutAlert(), "服务异常", "离开会议", "重连", false);
  EXPECT_TRUE(root()->wsReconnected());
  FlowLogSince log;
  reconnectFail();
  EXPECT_EQ(root()->wsTimeoutAlert().get(), first) << "one prompt at a time";
  EXPECT_EQ(occurrences(log.text(), "[mac-rtc][mac-websocket] wsTimeoutAlert 已经显示 - return"), 1u);

  // sureAction is the right-hand button, which the controller receives as true. On this prompt it
  // starts the socket's time-over timer and shows the toast at once, without the five-second wait.
  root()->wsTimeoutAlert()->sureAction();
  idle();
  EXPECT_EQ(root()->wsTimeoutAlert(), nullptr);
  EXPECT_TRUE(root()->wsObj()->timeoverTimerStarted()) << "the retry watches the socket for another minute";
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kWsBroken});
  EXPECT_EQ(leaves(), 0);

  // wsReconnected_ survived the retry, so this failure takes the other branch. There the sole
  // button leaves, whatever value the result carries.
  reconnectFail();
  expectAlert(root()->wsTimeoutAlert(), "服务异常，请稍后重试", "", "离开会议", true);
  EXPECT_TRUE(mainToasts().empty());
  root()->wsTimeoutAlert()->sureAction();
  idle();
  EXPECT_EQ(leaves(), 1);
}

// cancelAction reaches the controller as false, and the handler returns after leaving, before the
// line that would start the timer again.
TEST_F(RootConnectionTest, LeavingFromTheFirstPromptLeavesTheMeeting) {
  reconnectFail();
  ASSERT_NE(root()->wsTimeoutAlert(), nullptr);
  root()->wsTimeoutAlert()->cancelAction();
  idle();
  EXPECT_EQ(leaves(), 1);
  EXPECT_FALSE(root()->wsObj()->timeoverTimerStarted());
}

// The silence needs both conditions, entry requested and RTC link down. The start returns before
// it touches any state, so firstReconnect stays false and a later start can still open a phase.
TEST_F(RootConnectionTest, TheSocketsLossIsSilentWhileTheRtcLinkIsDownAfterTheEntryRequest) {
  root()->setEnterRoomCalledForTesting(true);
  root()->setMervoConnected(false);
  reconnectStart();
  advance(5s);
  reconnectFail();
  EXPECT_TRUE(mainToasts().empty());
  EXPECT_EQ(root()->wsTimeoutAlert(), nullptr);
  EXPECT_FALSE(root()->firstReconnect());

  root()->setMervoConnected(true);
  reconnectFail();
  EXPECT_NE(root()->wsTimeoutAlert(), nullptr) << "with the RTC link up the socket speaks for itself";
}

// Each flag is set alone and cleared before the next, so every row shows that its flag is enough
// by itself. The delegate answers this question at once instead of posting it, so no idle is
// needed.
TEST_F(RootConnectionTest, TheSocketMayReconnectOnlyWhileNoneOfTheFiveLeaveFlagsIsSet) {
  struct Row {
    const char* proves;
    void (QvMeetingRootViewCtl::*set)(bool);
  };
  const Row rows[] = {
      {"leaving", &QvMeetingRootViewCtl::setIsLeavingMeeting},
      {"exiting the meeting room", &QvMeetingRootViewCtl::setIsExitingRoom},
      {"told to leave", &QvMeetingRootViewCtl::setIsNotifyLeave},
      {"exiting the RTC room", &QvMeetingRootViewCtl::setIsMERVOExitingRoom},
      {"signed in elsewhere", &QvMeetingRootViewCtl::setIsProcessingRemoteLogin},
  };
  const auto delegate = root()->wsObj()->delegate();
  EXPECT_FALSE(delegate->qvimSocketShouldStopReconnect()) << "all five clear";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    (root()->*row.set)(true);
    EXPECT_TRUE(delegate->qvimSocketShouldStopReconnect());
    (root()->*row.set)(false);
  }
}

// The first report sets the processing flag, and the two repeats return on it. Leaving hangs on
// the toast's completion callback, so a second toast would also bring a second leave.
TEST_F(RootConnectionTest, SignInElsewhereShowsItsToastOnceAndLeavesFourSecondsLater) {
  report([](Delegate& d) { d.qvimSocketDidReceiveMeetingRemoteLogin(); });
  EXPECT_TRUE(root()->isProcessingRemoteLogin());
  EXPECT_TRUE(root()->qvimSocketShouldStopReconnect());
  root()->onRemoteLogin();
  report([](Delegate& d) { d.qvimSocketDidReceiveMeetingRemoteLogin(); });
  EXPECT_EQ(messages(), std::vector<std::string>{"您的帐号已在其它设备登录"});
  advance(3999ms);
  EXPECT_EQ(leaves(), 0);
  advance(1ms);
  EXPECT_EQ(leaves(), 1);
  // Gives a leave queued by either repeat time to show up.
  advance(10s);
  EXPECT_EQ(leaves(), 1);
}

// The end of the meeting leaves directly, with no prompt or toast to wait for.
TEST_F(RootConnectionTest, TheMeetingsEndReportedByTheTokenRefreshLeaves) {
  report([](Delegate& d) { d.qvimSocketDidReceiveMeetingEnd(); });
  EXPECT_EQ(leaves(), 1);
}

// The second loss finds mervoBrokenToast_ occupied and adds nothing. Once the entry is requested,
// these reports still write their log lines but neither show nor remove a toast.
TEST_F(RootConnectionTest, NetworkLossBeforeTheEntryShowsOneToastThatTheReturnRemoves) {
  networkAvailable(false);
  networkAvailable(false);
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kNetworkBroken});
  networkAvailable(true);
  EXPECT_TRUE(mainToasts().empty());

  root()->setEnterRoomCalledForTesting(true);
  networkAvailable(false);
  EXPECT_TRUE(mainToasts().empty()) << "after the entry request the RTC reactions speak";
  root()->showTipInfo();
  networkAvailable(true);
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kNetworkBroken}) << "nor does the return touch their toast";
}

TEST_F(RootConnectionTest, TheFirstOpenRemovesTheEnteringOverlayAndSetsUpTheAudioUpload) {
  // Without a parent at the start, the null check after the open would pass even if nothing had
  // been removed.
  ASSERT_NE(root()->loadingView()->parentWidget(), nullptr) << "the overlay covers the window while entering";
  report([](Delegate& d) { d.qvimSocketConnSuccess(); });
  EXPECT_EQ(root()->loadingView()->parentWidget(), nullptr);
  EXPECT_TRUE(root()->wsConnected());
  EXPECT_EQ(root()->count("configAudioCallback"), 1);
}

// After the retry, wsReconnected_ and firstReconnect_ are both true and a toast is up. The open
// must reset all three; a leftover wsReconnected_ would make the next failure offer leaving alone.
TEST_F(RootConnectionTest, TheFirstOpenEndsAnOutageThatWasUnderWayAndTheNextFailureOffersTheRetryAgain) {
  reconnectStart();
  advance(5s);
  reconnectFail();
  ASSERT_NE(root()->wsTimeoutAlert(), nullptr);
  root()->wsTimeoutAlert()->sureAction();
  idle();
  ASSERT_EQ(mainToasts(), std::vector<std::string>{kWsBroken});

  report([](Delegate& d) { d.qvimSocketConnSuccess(); });
  EXPECT_TRUE(mainToasts().empty());
  EXPECT_EQ(root()->wsBrokenToast(), nullptr);
  EXPECT_FALSE(root()->wsReconnected());
  EXPECT_FALSE(root()->firstReconnect());
  reconnectFail();
  expectAlert(root()->wsTimeoutAlert(), "服务异常", "离开会议", "重连", false);
  // Here the prompt is still open when the socket opens. It is dismissed without running its
  // result, hence no leave.
  report([](Delegate& d) { d.qvimSocketConnSuccess(); });
  EXPECT_EQ(root()->wsTimeoutAlert(), nullptr) << "the open socket takes its prompt away";
  EXPECT_EQ(leaves(), 0);
}

// The socket reports from its own thread; the controller hears each report on
// the main queue, never on the caller's thread.
TEST_F(RootConnectionTest, TheSocketsReportsFromAnotherThreadAreHandledOnTheMainQueue) {
  // One report to send from the foreign thread and one visible sign that the controller has
  // handled it; the sign must be false before the report.
  struct Row {
    const char* proves;
    std::function<void(Delegate&)> report;
    std::function<bool()> handled;
  };
  // The rows share one controller, so their order matters: the reconnect start needs
  // firstReconnect clear, which the first open leaves behind, and the meeting end expects that no
  // earlier row has left.
  const Row rows[] = {
      {"first open", [](Delegate& d) { d.qvimSocketConnSuccess(); },
       [this] { return root()->wsConnected(); }},
      {"reconnect start", [](Delegate& d) { d.qvimSocketReconnectStart(); },
       [this] { return root()->firstReconnect(); }},
      {"reconnect success", [](Delegate& d) { d.qvimSocketReconnectSuccess(); },
       [this] { return root()->wsConnected(); }},
      {"reconnect failure", [](Delegate& d) { d.qvimSocketReconnectFail(); },
       [this] { return root()->wsTimeoutAlert() != nullptr; }},
      {"network lost", [](Delegate& d) { d.qvimSocketNetworkAvailable(false); },
       [this] { return !mainToasts().empty(); }},
      {"meeting ended", [](Delegate& d) { d.qvimSocketDidReceiveMeetingEnd(); },
       [this] { return leaves() == 1; }},
      {"signed in elsewhere", [](Delegate& d) { d.qvimSocketDidReceiveMeetingRemoteLogin(); },
       [this] { return root()->isProcessingRemoteLogin(); }},
  };
  const auto delegate = root()->wsObj()->delegate();
  ASSERT_NE(delegate, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Two rows use the connected flag as their sign, and the first open would otherwise leave it
    // set for the reconnect success.
    root()->setWsConnected(false);
    std::thread socketThread([&] { row.report(*delegate); });
    // Joining first makes the next check meaningful: work done on the calling thread would be
    // finished and visible by now, while posted work still waits for idle.
    socketThread.join();
    EXPECT_FALSE(row.handled()) << "handled on the socket's thread";
    idle();
    EXPECT_TRUE(row.handled());
    // Takes down the failure row's prompt so that it does not stay up through the rows after it.
    if (const auto alert = root()->wsTimeoutAlert()) alert->dismiss();
    idle();
  }
}

// Runs one long story in which each listed line must occur exactly once. The two failure lines
// differ in their number, 0 for the prompt with the retry and 1 for the one after it, taken from
// wsReconnected_.
TEST_F(RootConnectionTest, EachLossAndReturnWritesItsLogLines) {
  FlowLogSince log;
  reconnectStart();
  advance(5s);
  reconnectFail();
  root()->wsTimeoutAlert()->sureAction();
  idle();
  reconnectFail();
  QvMeetingManager::shared().myself()->setAudioAvailable(true);
  reconnectSuccess();
  networkAvailable(false);
  networkAvailable(true);
  // These two come late on purpose: together they turn the next failure into the early return, and
  // set sooner they would have silenced the outage above.
  root()->setEnterRoomCalledForTesting(true);
  root()->setMervoConnected(false);
  reconnectFail();
  root()->showTipInfo();
  root()->showReEnterAlert();
  root()->mervoTimeoutAlert()->sureAction();
  idle();
  const std::string text = log.text();
  // The first entry ends in a newline because the line for an already visible toast begins with
  // the same words; without it both would match.
  for (const char* line : {
           "[mac-rtc][mac-websocket] ws服务 5秒未连接上 - 显示服务异常tip\n",
           "[mac-rtc][mac-websocket] 重连失败,第0次",
           "[mac-rtc] 服务异常-用户点击 [重试] 显示 服务异常tip提示 ",
           "[mac-rtc][mac-websocket] 重连失败,第1次",
           "[mac-rtc][mac-websocket] 重新连接成功",
           "[mac-rtc][mac-websocket] tip提示消失，弹框消失",
           "[mac-rtc][mac-websocket] 当前麦克风开启，补发指令",
           "[mac-rtc][mac-websocket] 网络不可用",
           "[mac-rtc][mac-websocket] 网络可用",
           "[mac-rtc] Kelvara在重连，优先走Kelvara重连逻辑-return",
           "[mac-rtc][mac-mervo] Kelvara服务 5秒未连接成功",
           "[mac-rtc][mac-mervo] Kelvara服务 60秒未连接成功",
           "[mac-rtc][mac-mervo] 点击-重新入会",
           "[mac-rtc][mac-mervo] 清理当前成员列表",
       }) {
    EXPECT_EQ(occurrences(text, line), 1u) << line;
  }
  EXPECT_LT(text.find("点击-重新入会"), text.find("清理当前成员列表"));
}

TEST_F(RootConnectionTest, ReEnteringAfterAMinuteWithoutTheRtcLinkCollapsesThePanelAndCoversTheWindow) {
  // Opens the socket first so that the overlay has lost its parent; finding it on the content
  // later then proves that re-entry put it back.
  report([](Delegate& d) { d.qvimSocketConnSuccess(); });
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  push("NOTIFY_MEETING_INFO", {{"attendeeList", nlohmann::json::array({{{"accountId", "A1"}, {"name", "Ann"}}})}});
  ASSERT_EQ(room.attendeeDictionary().count("A1"), 1u);
  // Fills the set and the dictionary, which re-entry clears separately, so that both emptiness
  // checks below have something to prove.
  room.meetingInfoModel()->setAttendeeSet({room.attendeeDictionary().at("A1")});
  // Re-entry hides the panel just when it is open.
  root()->attendeeVcItem()->setCollapsed(false);

  root()->showTipInfo();
  EXPECT_EQ(mainToasts(), std::vector<std::string>{kNetworkBroken});
  root()->showReEnterAlert();
  expectAlert(root()->mervoTimeoutAlert(), "网络异常", "离开会议", "重新入会", false);
  root()->mervoTimeoutAlert()->sureAction();
  idle();

  EXPECT_EQ(root()->count("hideRightCtrl"), 1);
  EXPECT_TRUE(room.meetingInfoModel()->attendeeSet().empty());
  EXPECT_TRUE(room.attendeeDictionary().empty());
  EXPECT_TRUE(QvMeetingManager::shared().markExitForReconnect());
  EXPECT_TRUE(root()->isMervoEnter());
  EXPECT_TRUE(mainToasts().empty());
  QvIMLoadingView* overlay = root()->loadingView();
  ASSERT_EQ(overlay->parentWidget(), content());
  EXPECT_EQ(overlay->geometry(), content()->rect()) << "over the whole window, panel side included";
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(leaves(), 0);
}

// The prompt's handler closes and drops the counter before it looks at the choice, so both buttons
// must give the same result.
TEST_F(RootConnectionTest, EitherChoiceOfTheReEnterPromptEndsTheLossCounter) {
  for (const bool reEnter : {true, false}) {
    SCOPED_TRACE(reEnter ? "re-enter" : "leave");
    root()->setMervoConnected(true);
    root()->onRtcConnectLost();
    // A weak pointer, so the test does not keep the counter alive itself; it expires when the last
    // owner has let go, a pending timer included.
    const std::weak_ptr<QvIMMERVOConnectManager> counter = root()->mervoConnectManager();
    ASSERT_FALSE(counter.expired());
    for (int second = 0; second < 60; ++second) advance(1s);
    ASSERT_NE(root()->mervoTimeoutAlert(), nullptr) << "no prompt at 60 s";
    if (reEnter) root()->mervoTimeoutAlert()->sureAction();
    else root()->mervoTimeoutAlert()->cancelAction();
    idle();
    EXPECT_EQ(root()->mervoConnectManager(), nullptr);
    EXPECT_TRUE(counter.expired()) << "the stopped counter's timer still holds it";
  }
}

// Leaving returns before the re-entry steps, so the exit-for-reconnect mark stays unset. The
// second half re-enters with the panel already collapsed, where hiding it must be skipped.
TEST_F(RootConnectionTest, LeavingFromTheReEnterPromptLeavesAndAClosedPanelStaysAsItIs) {
  root()->showReEnterAlert();
  ASSERT_NE(root()->mervoTimeoutAlert(), nullptr);
  root()->mervoTimeoutAlert()->cancelAction();
  idle();
  EXPECT_EQ(leaves(), 1);
  EXPECT_FALSE(QvMeetingManager::shared().markExitForReconnect());

  root()->showReEnterAlert();
  root()->mervoTimeoutAlert()->sureAction();
  idle();
  EXPECT_EQ(root()->count("hideRightCtrl"), 0) << "a collapsed panel is not collapsed again";
}

// showReEnterAlert dismisses the socket's prompt before presenting its own, so the two never
// compete for an answer.
TEST_F(RootConnectionTest, TheReEnterPromptReplacesTheSocketsPrompt) {
  reconnectFail();
  ASSERT_NE(root()->wsTimeoutAlert(), nullptr);
  root()->showReEnterAlert();
  EXPECT_EQ(root()->wsTimeoutAlert(), nullptr);
  EXPECT_NE(root()->mervoTimeoutAlert(), nullptr);
  EXPECT_EQ(leaves(), 0) << "a dismissed prompt chooses nothing";
}

}  // namespace
}  // namespace root_connection_test
