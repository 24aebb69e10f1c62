/*
 * Plays the meeting socket's side against a shown waiting room and checks which tip, alert or
 * confirmation results. In the first fixture a test calls the socket's delegate operations, lets
 * the main queue run, moves a manual clock, then compares the widgets in the window, the
 * controller's own pointers and the flow log. Table tests build a new waiting room for each row,
 * so no flag or counter carries over. The second fixture connects to the reference meeting service
 * instead, so that the socket's own reports tell a first open from a reconnection.
 */
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"
#include "app/ui/waitroom/wait_room_test_support.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_gcd_timer_manager.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/meeting_service_test_fixture.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace waitroom_tips_test {
namespace {

using namespace std::chrono_literals;
using testsupport::FlowLogSince;
using testsupport::occurrences;
using testsupport::waitUntil;
using Ctrl = QvIMWaitRoomRootViewCtrl;

// The controller keeps its texts in an unnamed namespace of its source file, so they are repeated
// here; wording changed there has to be changed here as well.
constexpr const char* kNetworkTip = "网络异常，正在连接...";
constexpr const char* kServiceTip = "服务异常，正在连接...";
constexpr const char* kReconnected = "会议服务连接成功";
constexpr const char* kLeave = "离开会议";
constexpr const char* kRetry = "重连";

// The prefix has to match the one tipsLog puts before its text. Lines logged under another tag,
// such as the one for releaseSourceAndClose, are searched for without this helper.
std::string tagged(const std::string& line) { return "[mac-rtc][mac-websocket][mac-wait] " + line; }

using wait_room_test::closedHostUrl;

// Text and level are compared together, so right wording with the wrong kind still fails. The
// level matters beyond display: the next failure picks its alert by the level of the tip it finds.
struct Tip {
  std::string text;
  int level;
  bool operator==(const Tip&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to print a readable tip when
// a comparison fails.
void PrintTo(const Tip& tip, std::ostream* os) { *os << tip.text << " (level " << tip.level << ")"; }

// A shown waiting room whose meeting socket never opens (no meeting address):
// the tables play the socket's side through its delegate on the manual clock.
class WaitRoomTipsTest : public ::testing::Test, public wait_room_test::ManualClockSteps {
 public:
  // The log is opened and the configuration reset before the waiting room is built, since the room
  // logs and uses both from its first moment.
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvPreMeetingSocketMgr::setHostUrlForTesting(closedHostUrl());
    showWaitRoom();
  }
  // The waiting room goes first, while the host URL from SetUp still holds, because its closing
  // sends a notice to the host.
  void TearDown() override {
    letGoOfTheWaitRoom();
    QvMeetingSdkConfig::shared().resetForTesting();
    idle();
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }

  // Ends the shown waiting room and waits until it is gone, so that it goes
  // here on the main thread and not with some queue's last block.
  void letGoOfTheWaitRoom() {
    // Null on the first call from SetUp, where there is no earlier room to end.
    if (!waitRoom_) return;
    waitRoom_->setFinishWaitBlock(nullptr);  // its outcome is not the next one's
    waitRoom_->releaseSourceAndClose(Ctrl::kExitRemoved);
    // Both strong references of the fixture, waitRoom_ and delegate_, must be dropped before
    // expiry can be expected. The controller's delayed tip checks hold it strongly for 5 s, so the
    // 10 s step lets them run and release it.
    std::weak_ptr<Ctrl> watched = waitRoom_;
    waitRoom_.reset();
    delegate_.reset();
    advance(10s);  // the checks and the bounded notice to the host hold it until they have run
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); })) << "nothing keeps an ended waiting room";
  }

  // The old room is ended before outcomes_ is cleared and the new one built, so what the list
  // holds afterwards comes from the new room alone.
  void showWaitRoom() {
    letGoOfTheWaitRoom();
    outcomes_.clear();
    waitRoom_ = std::make_shared<Ctrl>();
    waitRoom_->setFinishWaitBlock([this](bool admitted) { outcomes_.push_back(admitted); });
    waitRoom_->showWaitRoomView();
    idle();
  }

  // The socket's reports reach the controller through its delegate slot.
  QvIMSocketConnectionObjectDelegate& socketSide() {
    // Kept in a member because the function returns a reference: the object stays alive for the
    // caller until the next call or until the room is let go.
    delegate_ = waitRoom_->meetingSocket()->delegate();
    EXPECT_EQ(delegate_.get(), static_cast<QvIMSocketConnectionObjectDelegate*>(waitRoom_.get()));
    return *delegate_;
  }
  // The delegate operation merely queues a block for the main queue. Without idle() a check right
  // after the call would still see the old state; the four helpers below follow the same pattern.
  void connSuccess() {
    socketSide().qvimSocketConnSuccess();
    idle();
  }
  void reconnectStart() {
    socketSide().qvimSocketReconnectStart();
    idle();
  }
  void reconnectSuccess() {
    socketSide().qvimSocketReconnectSuccess();
    idle();
  }
  void reconnectFail() {
    socketSide().qvimSocketReconnectFail();
    idle();
  }
  void network(bool available) {
    socketSide().qvimSocketNetworkAvailable(available);
    idle();
  }

  QWidget* content() const { return platform::ui::contentView(waitRoom_->window()); }
  // Reads the widget tree and not the controller's pointer, so a tip that was left behind or
  // stacked shows up as an extra element.
  std::vector<Tip> tips() const {
    std::vector<Tip> found;
    for (QWidget* child : content()->findChildren<QWidget*>())
      if (auto* tip = dynamic_cast<QvIMToastView*>(child)) {
        EXPECT_EQ(tip->type(), QvIMToastView::kTypeProgress);
        found.push_back({tip->detailString().toStdString(), tip->level()});
      }
    return found;
  }
  // Searches the whole window, since the confirmation is handed the window itself and not its
  // content view.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (QWidget* child : waitRoom_->window()->findChildren<QWidget*>())
      if (auto* toast = dynamic_cast<QvIMMeetingExtendToast*>(child)) {
        EXPECT_TRUE(toast->isSuccess());
        texts.push_back(toast->detailString().toStdString());
      }
    return texts;
  }
  // Null as well once the alert has been closed, even while a test still holds it, because
  // wsTimeoutAlert() asks for a presenting controller.
  std::shared_ptr<QvIMFocusViewAlertCtrl> alert() const { return waitRoom_->wsTimeoutAlert(); }

  // Lets the socket's own one-minute time-out run out and waits for its report.
  void runOutTheSocketsTimeOut() {
    // The clock may move only once the timer is registered; otherwise the 60 s would pass before
    // there is anything to expire. The manager answers through a callback, which the promise turns
    // into a plain result for the poll.
    const std::string name = waitRoom_->meetingSocket()->timeoverTimerName();
    ASSERT_TRUE(waitUntil([&] {
      std::promise<bool> answer;
      auto exists = answer.get_future();
      QvMeetingGCDTimerManager::sharedInstance().checkExistTimer(name, [&answer](bool e) { answer.set_value(e); });
      return exists.get();
    }));
    advance(60s);
    // The time-out reaches the controller through the main queue, so its alert is waited for and
    // not expected at once.
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; })) << "the time-out reached the waiting room";
  }

  std::shared_ptr<Ctrl> waitRoom_;
  // A second strong reference to the controller, seen as the socket's delegate; while it is set,
  // resetting waitRoom_ alone does not destroy the room.
  std::shared_ptr<QvIMSocketConnectionObjectDelegate> delegate_;
  // The argument of each call to the finish block, so a test can see both the result and how often
  // it was reported.
  std::vector<bool> outcomes_;
};

using Script = std::function<void(WaitRoomTipsTest&)>;

TEST_F(WaitRoomTipsTest, TipsFollowTheNetworkAndTheReconnection) {
  struct Row {
    const char* proves;
    Script script;
    std::vector<Tip> tips;
    std::vector<std::string> messages;
    // Lines in logged must appear at least once, those in notLogged not at all. The latter tell a
    // tip that was never shown from one that was shown and dismissed again.
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
  };
  const Tip network{kNetworkTip, Ctrl::kNetworkTipLevel};
  const Tip service{kServiceTip, Ctrl::kServiceTipLevel};
  // The last rows pin the counters. Losses at 0 s and 4 s have checks due at 5 s and 9 s. At 5 s
  // the network is down again, but the first check carries loss 1 while the count is 2, so it
  // returns; at 8 s there is no tip yet, at 9 s there is one. By the flag alone the tip would have
  // come at 5 s. Reconnection starts at 0 s and 4 s work the same way through their attempt
  // number.
  const std::vector<Row> rows = {
      {"network lost and back within 5 s: nothing",
       [](auto& t) { t.network(false), t.advance(4s), t.network(true), t.advance(10s); },
       {},
       {},
       {"网络异常，正在连接...", "网络正常"},
       {"5秒网络未恢复，显示网络异常tip"}},
      {"network lost for 6 s: the network tip, kept until dismissed",
       [](auto& t) { t.network(false), t.advance(6s), t.advance(60s); },
       {network},
       {},
       {"5秒网络未恢复，显示网络异常tip"},
       {}},
      {"the network back: its tip dismissed",
       [](auto& t) { t.network(false), t.advance(6s), t.network(true), t.advance(10s); },
       {},
       {},
       {"网络异常tip已存在-disappear"},
       {}},
      {"a reconnection that succeeds after 3 s: no tip, but the confirmation",
       [](auto& t) { t.reconnectStart(), t.advance(3s), t.reconnectSuccess(), t.advance(3s); },
       {},
       {kReconnected},
       {"开始重新连接", "重新连接成功"},
       {"5秒未连接上，显示服务异常tip"}},
      {"a reconnection not through in 5 s: the service tip",
       [](auto& t) { t.reconnectStart(), t.advance(5s); },
       {service},
       {},
       {"5秒未连接上，显示服务异常tip"},
       {}},
      {"the reconnection ends the service tip with the confirmation",
       [](auto& t) { t.reconnectStart(), t.advance(6s), t.reconnectSuccess(); },
       {},
       {kReconnected},
       {},
       {}},
      {"a reconnection start while the network tip shows adds no service tip",
       [](auto& t) { t.network(false), t.advance(6s), t.reconnectStart(), t.advance(6s); },
       {network},
       {},
       {"服务异常tip存在-return"},
       {"5秒未连接上，显示服务异常tip"}},
      {"a second start of the same reconnection changes nothing",
       [](auto& t) { t.reconnectStart(), t.advance(2s), t.reconnectStart(), t.advance(3s), t.advance(10s); },
       {service},
       {},
       {"已经开始重新连接-return"},
       {}},
      {"5 s of lost network turn the service tip into the network tip",
       [](auto& t) { t.reconnectStart(), t.advance(5s), t.network(false), t.advance(5s); },
       {network},
       {},
       {"disappear服务异常tip", "5秒网络未恢复，显示网络异常tip"},
       {}},
      {"a second loss while the network tip shows: still one tip",
       [](auto& t) { t.network(false), t.advance(6s), t.network(false), t.advance(6s); },
       {network},
       {},
       {"网络异常tip已存在-return"},
       {}},
      {"the network back leaves the service tip",
       [](auto& t) { t.reconnectStart(), t.advance(5s), t.network(true); },
       {service},
       {},
       {},
       {}},
      {"the first open after failed attempts ends their tip without a confirmation",
       [](auto& t) { t.reconnectStart(), t.advance(5s), t.connSuccess(); },
       {},
       {},
       {"等候室服务第一次连接成功"},
       {}},
      // Each check belongs to the loss or the reconnection that started it.
      {"lost, back and lost again: no tip 4 s after the second loss",
       [](auto& t) { t.network(false), t.advance(2s), t.network(true), t.advance(2s), t.network(false), t.advance(4s); },
       {},
       {},
       {},
       {"5秒网络未恢复，显示网络异常tip"}},
      {"lost, back and lost again: the tip 5 s after the second loss",
       [](auto& t) { t.network(false), t.advance(2s), t.network(true), t.advance(2s), t.network(false), t.advance(5s); },
       {network},
       {},
       {},
       {}},
      {"a new reconnection 4 s after the first began: no tip 4 s into it",
       [](auto& t) { t.reconnectStart(), t.advance(2s), t.reconnectSuccess(), t.advance(2s), t.reconnectStart(), t.advance(4s); },
       {},
       {},  // the confirmation of the first went 4.25 s after it came
       {},
       {"5秒未连接上，显示服务异常tip"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    showWaitRoom();
    // Started after the room is shown, so the lines written while it was built do not count for
    // the row.
    FlowLogSince log;
    row.script(*this);
    EXPECT_EQ(tips(), row.tips);
    // The controller's pointer has to agree with the widgets: a dismissed tip must be forgotten,
    // and a shown one remembered.
    EXPECT_EQ(waitRoom_->netBrokenToast() != nullptr, !row.tips.empty());
    EXPECT_EQ(messages(), row.messages);
    // No script here reports a failed reconnection, and only that report raises an alert.
    EXPECT_EQ(alert(), nullptr);
    const std::string text = log.text();
    for (const std::string& line : row.logged) EXPECT_GE(occurrences(text, tagged(line)), 1u) << line;
    for (const std::string& line : row.notLogged) EXPECT_EQ(occurrences(text, tagged(line)), 0u) << line;
  }
}

// Each round takes 1 s, well below the 5 s delay, so no tip is ever up: the confirmation must not
// depend on one. The second arrives 1 s after the first, while that one is still showing, hence
// two texts.
TEST_F(WaitRoomTipsTest, EveryReconnectionIsConfirmed) {
  for (int i = 0; i < 2; ++i) {
    reconnectStart();
    advance(1s);
    reconnectSuccess();
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{kReconnected, kReconnected}));
}

// The one-minute time-out offers one retry of its kind, then only leaving.
TEST_F(WaitRoomTipsTest, ATimeOutOffersOneRetryOfItsKindAndThenOnlyLeaving) {
  struct Row {
    const char* proves;
    Script before;
    // The tip that choosing the retry puts up. Its level equals the alert's kind, not the tip seen
    // before: without a tip the level counts as 0, which is not the service level, so the network
    // kind is taken.
    Tip retryTip;
    const char* title;
    const char* message;
    int level;
    const char* failureLine;
    const char* leaveOnlyTitle;
  };
  const std::vector<Row> rows = {
      {"with the service tip: the service kind",
       [](auto& t) { t.reconnectStart(), t.advance(5s); },
       {kServiceTip, Ctrl::kServiceTipLevel},
       "服务异常，请尝试重新连接",
       "",
       0,
       "重连失败，服务异常情况",
       "服务异常，请稍后重试"},
      {"with the network tip: the network kind",
       [](auto& t) { t.network(false), t.advance(5s); },
       {kNetworkTip, Ctrl::kNetworkTipLevel},
       "网络异常",
       "请先检查网络设置，再尝试重新连接",
       1,
       "重连失败，网络异常情况",
       "网络异常，请稍后重试"},
      {"without a tip: the network kind",
       [](auto&) {},
       {kNetworkTip, Ctrl::kNetworkTipLevel},
       "网络异常",
       "请先检查网络设置，再尝试重新连接",
       1,
       "重连失败，网络异常情况",
       "网络异常，请稍后重试"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    showWaitRoom();
    row.before(*this);
    FlowLogSince log;
    reconnectFail();
    // Held here so that the second report can be checked against this very object.
    const auto first = alert();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->titleString().toStdString(), row.title);
    EXPECT_EQ(first->contentString().toStdString(), row.message);
    EXPECT_EQ(first->leftString().toStdString(), kLeave);
    EXPECT_EQ(first->rightString().toStdString(), kRetry);
    EXPECT_FALSE(first->needHide());
    EXPECT_EQ(first->level(), row.level);
    EXPECT_NE(first->presentingViewController(), nullptr) << "a sheet";
    EXPECT_EQ(first->view()->window(), waitRoom_->window()) << "on the waiting room's window";
    EXPECT_TRUE(tips().empty()) << "the alert replaces the tip";
    EXPECT_EQ(occurrences(log.text(), tagged(row.failureLine)), 1u);

    // The second report must return before it reaches the retry flag or builds another alert. The
    // flag was already set when the first alert was shown, not when its button is pressed.
    reconnectFail();
    EXPECT_EQ(alert(), first) << "one alert at a time";
    EXPECT_EQ(occurrences(log.text(), tagged("wsTimeoutAlert已存在-return")), 1u);

    // The right button of a two-button alert: it clears the alert, restarts the socket's time-out
    // and puts up the tip of the same kind.
    first->sureAction();  // "重连"
    idle();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(tips(), std::vector<Tip>{row.retryTip});
    EXPECT_TRUE(waitRoom_->meetingSocket()->timeoverTimerStarted()) << "the socket is watched for another minute";
    // This failure comes from the socket's own timer. It finds the retry's tip, takes its kind
    // from that tip's level, and finds that kind's flag set, so the alert offers leaving alone.
    runOutTheSocketsTimeOut();
    // A failed ASSERT inside the helper returns from the helper only, so the test has to stop
    // itself.
    if (HasFatalFailure()) return;

    const auto second = alert();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->titleString().toStdString(), row.leaveOnlyTitle);
    EXPECT_TRUE(second->needHide());
    // The single button sits in the right slot, so sureAction() leaves here where it retried on
    // the first alert.
    EXPECT_EQ(second->rightString().toStdString(), kLeave);
    EXPECT_EQ(second->level(), row.level);
    EXPECT_TRUE(outcomes_.empty()) << "still waiting";
  }
}

TEST_F(WaitRoomTipsTest, TheNetworkBackDismissesItsAlertAndTheNextFailureOffersRetryAgain) {
  reconnectFail();
  // Held past its dismissal, so that the test can check that the alert was really closed and not
  // just forgotten by the controller.
  auto networkAlert = alert();
  ASSERT_NE(networkAlert, nullptr);
  EXPECT_EQ(networkAlert->titleString().toStdString(), "网络异常");
  FlowLogSince log;
  network(true);
  EXPECT_EQ(alert(), nullptr);
  EXPECT_EQ(networkAlert->presentingViewController(), nullptr) << "dismissed";
  EXPECT_EQ(occurrences(log.text(), tagged("网络异常弹框存在-dismiss")), 1u);

  // The returning network cleared networkReconnect_, which the first alert had set. Without that
  // reset this failure would offer leaving only.
  reconnectFail();
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(alert()->titleString().toStdString(), "网络异常");
  EXPECT_EQ(alert()->rightString().toStdString(), kRetry) << "the network came back in between";
  EXPECT_TRUE(outcomes_.empty());
}

TEST_F(WaitRoomTipsTest, TheTwoKindsCountTheirRetriesApart) {
  reconnectStart();
  advance(5s);
  reconnectFail();
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(alert()->titleString().toStdString(), "服务异常，请尝试重新连接");
  // Dismisses alerts of level 1 only. The service alert has level 0 and has to stay.
  network(true);
  ASSERT_NE(alert(), nullptr) << "the network says nothing about the service";
  alert()->sureAction();  // the service retry
  idle();
  EXPECT_EQ(tips(), (std::vector<Tip>{{kServiceTip, Ctrl::kServiceTipLevel}}));

  // After 5 s the loss replaces the service tip, so the next failure counts as a network one. Its
  // own flag is still unset, and the retry is offered although the service retry was used.
  network(false);
  advance(5s);
  EXPECT_EQ(tips(), (std::vector<Tip>{{kNetworkTip, Ctrl::kNetworkTipLevel}}));
  reconnectFail();
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(alert()->titleString().toStdString(), "网络异常");
  EXPECT_EQ(alert()->rightString().toStdString(), kRetry) << "the service retry left the network one";
}

// An open of the socket, the first one after failed attempts as well as a
// reconnection, ends the attempts before it: their alert, their retry and the
// reconnection under way.
TEST_F(WaitRoomTipsTest, AReconnectionEndsTheAlertAndRenewsTheServiceRetry) {
  struct Row {
    const char* proves;
    Script open;
    std::vector<std::string> messages;
  };
  const std::vector<Row> rows = {
      {"a reconnection", [](auto& t) { t.reconnectSuccess(); }, {kReconnected}},
      {"the first open after failed attempts", [](auto& t) { t.connSuccess(); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    showWaitRoom();
    reconnectStart();
    advance(5s);
    reconnectFail();
    ASSERT_NE(alert(), nullptr);
    auto first = alert();
    row.open(*this);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(first->presentingViewController(), nullptr);
    EXPECT_EQ(messages(), row.messages);

    // The start is logged only if the open cleared firstReconnect_; otherwise it would be turned
    // away as already under way.
    FlowLogSince log;
    reconnectStart();
    EXPECT_EQ(occurrences(log.text(), tagged("开始重新连接")), 1u) << "a new reconnection, not the old one";
    // The service tip must be up before the failure is reported, or the alert would be of the
    // network kind and say nothing about the renewed service retry.
    advance(5s);
    EXPECT_EQ(tips(), (std::vector<Tip>{{kServiceTip, Ctrl::kServiceTipLevel}}));
    reconnectFail();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->titleString().toStdString(), "服务异常，请尝试重新连接");
    EXPECT_FALSE(alert()->needHide());
  }
}

TEST_F(WaitRoomTipsTest, LeavingFromAnyAlertClosesTheWaitingRoomWithZero) {
  struct Row {
    const char* proves;
    Script before;
    bool leaveOnly;
  };
  const auto serviceTip = [](WaitRoomTipsTest& t) { t.reconnectStart(), t.advance(5s); };
  const auto noTip = [](WaitRoomTipsTest&) {};
  const std::vector<Row> rows = {
      {"the service retry alert", serviceTip, false},
      {"the service leave-only alert", serviceTip, true},
      {"the network retry alert", noTip, false},
      {"the network leave-only alert", noTip, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    showWaitRoom();
    row.before(*this);
    reconnectFail();
    // Uses up the retry first. It leaves a tip of the same kind on screen, so the second failure
    // stays with that kind and brings its leave-only alert.
    if (row.leaveOnly) {
      ASSERT_NE(alert(), nullptr);
      alert()->sureAction();
      idle();
      reconnectFail();
    }
    const auto shown = alert();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->needHide(), row.leaveOnly);
    FlowLogSince log;
    // Two ways into the same exit: the leave-only alert reports its right button, the other one
    // its left, and both end in releaseSourceAndClose(kExitLeft).
    if (row.leaveOnly) {
      shown->sureAction();  // its only button
    } else {
      shown->cancelAction();
    }
    advance(2s);  // past any bounded wait for the host's notice
    ASSERT_TRUE(waitUntil([&] { return !outcomes_.empty(); }));
    // Exactly one element: the block reported once, and the user was not admitted.
    EXPECT_EQ(outcomes_, std::vector<bool>{false});
    EXPECT_EQ(occurrences(log.text(), "[mac-rtc][mac-wait] releaseSourceAndClose: 0 "), 1u);
    EXPECT_FALSE(waitRoom_->window()->isVisible());
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr);
  }
}

TEST_F(WaitRoomTipsTest, AfterTheMeetingEndedNoReconnectionIsTried) {
  // Asked before the end as well, so that the later true is shown to come from the notice.
  EXPECT_FALSE(socketSide().qvimSocketShouldStopReconnect());
  // Hands the message straight to the socket's message block, as if the service had sent it.
  waitRoom_->meetingSocket()->wsMsgBlk()({{"command", "NOTIFY_LEAVE"}, {"data", {{"reason", "end"}}}});
  idle();
  EXPECT_TRUE(waitRoom_->alreadyEnd());
  EXPECT_TRUE(socketSide().qvimSocketShouldStopReconnect());
  FlowLogSince log;
  reconnectStart();
  // Past the 5 s check, so a start that had been accepted would show its tip by now.
  advance(6s);
  EXPECT_TRUE(tips().empty());
  EXPECT_EQ(occurrences(log.text(), tagged("开始重新连接")), 0u);
}

// The socket reports from its own threads; the state changes on the main queue.
TEST_F(WaitRoomTipsTest, ReportsFromOtherThreadsAreHandledOnTheMainQueue) {
  // Fetched on the main thread, since socketSide() writes a member and checks an expectation; the
  // other thread then only makes the reports.
  auto& side = socketSide();
  std::thread socketThread([&side] {
    side.qvimSocketReconnectStart();
    side.qvimSocketReconnectSuccess();
    side.qvimSocketNetworkAvailable(false);
  });
  // Joined before the first check, so all three reports are queued by then and none has been
  // handled.
  socketThread.join();
  EXPECT_TRUE(messages().empty()) << "nothing before the main queue runs";
  idle();
  EXPECT_EQ(messages(), std::vector<std::string>{kReconnected});
  // Two checks fall due here. The one from the start finds wsMark_ set by the success and shows
  // nothing; the one from the loss finds the network still down and shows its tip.
  advance(5s);
  EXPECT_EQ(tips(), (std::vector<Tip>{{kNetworkTip, Ctrl::kNetworkTipLevel}}));
}

// The waiting room against the reference meeting service: the socket's own
// reports, told apart as the first open and the later ones.
class WaitRoomTipsServiceTest : public testsupport::MeetingServiceTest {
 protected:
  void SetUp() override {
    MeetingServiceTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so this one stops here
    // too.
    if (HasFatalFailure()) return;
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvPreMeetingSocketMgr::setHostUrlForTesting(closedHostUrl());
  }
  void TearDown() override {
    // Null when SetUp or the test stopped before building the room.
    if (waitRoom_) {
      waitRoom_->setFinishWaitBlock(nullptr);
      waitRoom_->releaseSourceAndClose(Ctrl::kExitRemoved);
      std::weak_ptr<Ctrl> watched = waitRoom_;
      waitRoom_.reset();
      advance(10s);
      EXPECT_TRUE(waitUntil([&] { return watched.expired(); })) << "nothing keeps an ended waiting room";
    }
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    platform::dispatch::runMainQueueUntilIdle();
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
    MeetingServiceTest::TearDown();
  }
  // Pending events and blocks run before the clock moves, so that timers they start count from the
  // present time. The second run handles what the step made due.
  void advance(platform::dispatch::Duration by) {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
    clock_->advance(by);
    platform::dispatch::runMainQueueUntilIdle();
  }
  std::vector<std::string> messages() const { return toastTexts(*waitRoom_->window()); }

  // Declared before scopedClock_, which is initialised from it: members are built in the order of
  // their declaration.
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<Ctrl> waitRoom_;
};

TEST_F(WaitRoomTipsServiceTest, TheFirstOpenIsNotConfirmedButAReconnectionIs) {
  FlowLogSince log;
  waitRoom_ = std::make_shared<Ctrl>();
  waitRoom_->showWaitRoomView();
  const auto& socket = waitRoom_->meetingSocket();
  ASSERT_TRUE(waitUntil([&] { return socket->connectionState() == QvIMSocketConnectionObject::kReadyOpen; }));
  // The open state alone is not enough: the report still has to pass through the main queue before
  // the controller has handled it.
  ASSERT_TRUE(waitUntil([&] { return occurrences(log.text(), tagged("等候室服务第一次连接成功")) == 1; }));
  EXPECT_TRUE(messages().empty());

  server_->call("POST", "ws/close", {{"code", 1000}});
  // The close has to arrive before the clock moves; a step taken earlier would pass before the
  // retry had been scheduled.
  ASSERT_TRUE(waitUntil([&] { return socket->connectionState() == QvIMSocketConnectionObject::kReadyClosed; }));
  advance(1s);  // the retry after a close
  ASSERT_TRUE(waitUntil([&] { return !messages().empty(); }));
  EXPECT_EQ(messages(), std::vector<std::string>{kReconnected});
  EXPECT_EQ(occurrences(log.text(), tagged("开始重新连接")), 1u);
  EXPECT_EQ(occurrences(log.text(), tagged("重新连接成功")), 1u);
  // Still one: the second open was reported as a reconnection and not as another first connection.
  EXPECT_EQ(occurrences(log.text(), tagged("等候室服务第一次连接成功")), 1u);
}

}  // namespace
}  // namespace waitroom_tips_test
