/*
 * Checks the waiting-room controller from three distances, one fixture each. WaitRoomTest runs the
 * real controller in real time with the host link pointed at closedHostUrl(). WaitRoomTableTest
 * replaces the command layer's link with a recorded one and moves a manual clock, so delays are
 * checked to within 100 ms. WaitRoomLinkTest connects the real sockets to a reference service and
 * a host peer. The fixtures share process-wide state (session configuration, room information,
 * host address, flow log), so their set-ups write it afresh and logs are searched from a position
 * noted beforehand. Endings are observed through the finish handler, which appends to a vector so
 * that a second call would show.
 */
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"
#include "app/ui/waitroom/wait_room_test_support.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/meeting_service_test_fixture.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QScreen>
#include <QTcpServer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using testsupport::flowLogText;
using testsupport::occurrences;
using testsupport::waitUntil;

using wait_room_test::closedHostUrl;

// The flow log text counted to learn how often a meeting socket was disconnected; the count is
// compared before and after a close, because the log also holds the lines of earlier rows and
// tests.
constexpr const char* kDisconnectLine = "[mac-websocket] 主动断开";

// The controller with nothing replaced. No meeting record is set here, so its socket has no
// address to open, and whatever the test waits for arrives in real time through waitUntil().
class WaitRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvPreMeetingSocketMgr::setHostUrlForTesting(closedHostUrl());
  }
  void TearDown() override {
    // Work still waiting on the main queue runs between the two resets, while the host address
    // override is in force; clearing the override first would let that work see the default
    // address.
    QvMeetingSdkConfig::shared().resetForTesting();
    platform::dispatch::runMainQueueUntilIdle();
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }
};

TEST_F(WaitRoomTest, ShowingStoresTheControllerAndOpensTheWindow) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  EXPECT_EQ(waitRoom->window(), nullptr);
  // The counter belongs to the whole process and may already be above zero, so only its growth
  // across showWaitRoomView() says anything.
  const int activations = platform::ui::activationRequestCount();
  waitRoom->showWaitRoomView();
  EXPECT_GT(platform::ui::activationRequestCount(), activations) << "the application comes to the front with it";

  EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), waitRoom);
  QWidget* window = waitRoom->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  EXPECT_EQ(window->minimumSize(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  // Centring is measured against the available area of the first screen, not its full area, so
  // panels and docks shift the expected centre.
  EXPECT_EQ(window->geometry().center(), QGuiApplication::screens().first()->availableGeometry().center());
  EXPECT_EQ(waitRoom->view()->window(), window);
  const auto& shown = waitRoom->mainWindow();
  EXPECT_EQ(shown->styleMask(), platform::ui::Window::kTitled | platform::ui::Window::kClosable |
                                    platform::ui::Window::kResizable)
      << "closable and resizable, never miniaturised";
  EXPECT_NE(shown->collectionBehavior() & platform::ui::Window::kFullScreenPrimary, 0u);
  EXPECT_TRUE(shown->title().isEmpty());

  // close() only asks: the window delegate refuses it and puts up the leave question instead, so
  // the window must still be visible afterwards.
  window->close();
  EXPECT_TRUE(window->isVisible()) << "the window never closes by itself";
}

// Each exit code must map to its handler value, give up meetingWindowCtl, disconnect the socket
// once and leave no owner behind.
TEST_F(WaitRoomTest, ClosingHandsTheOutcomeToTheFinishHandler) {
  struct Row {
    const char* proves;
    int code;
    bool admitted;
  };
  const Row rows[] = {
      {"admission", QvIMWaitRoomRootViewCtrl::kExitAdmitted, true},
      {"the user left", QvIMWaitRoomRootViewCtrl::kExitLeft, false},
      {"removed or ended", QvIMWaitRoomRootViewCtrl::kExitRemoved, false},
  };
  for (const Row& row : rows) {
    std::vector<bool> outcomes;
    // The inner block drops the test's own shared_ptr and keeps just this weak one. From then on
    // the session configuration is the lasting owner, and expired() later tells whether a timer,
    // callback or queue entry still holds the controller.
    std::weak_ptr<QvIMWaitRoomRootViewCtrl> watched;
    {
      auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
      waitRoom->setFinishWaitBlock([&](bool admitted) { outcomes.push_back(admitted); });
      waitRoom->showWaitRoomView();
      watched = waitRoom;
    }
    // Taken after the window is shown and before the close, so that the difference covers the
    // ending alone: with 3 earlier disconnects in the log, exactly 4 are expected at the end.
    const size_t disconnectsBefore = occurrences(flowLogText(), kDisconnectLine);
    // Only the configuration holds it now; closing must survive losing that.
    watched.lock()->releaseSourceAndClose(row.code);
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr) << row.proves;
    // Other than an admission, the host is told first: the handler follows its notice.
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); })) << row.proves;
    EXPECT_EQ(outcomes, std::vector<bool>{row.admitted}) << row.proves;
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); })) << row.proves << ": nothing keeps the closed waiting room";
    // Counted after the controller has gone, so a second disconnect made on its way out would be
    // counted too.
    EXPECT_EQ(occurrences(flowLogText(), kDisconnectLine), disconnectsBefore + 1)
        << row.proves << ": the socket is let go once";
  }
}

// Follows the shortest leave: the window's close button raises the question, the confirmation
// finds no open socket to ask the service through, and the waiting room ends with kExitLeft
// without waiting for an answer.
TEST_F(WaitRoomTest, ClosingTheWindowWithoutAnOpenSocketLeavesAtOnce) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  std::vector<bool> outcomes;
  waitRoom->setFinishWaitBlock([&](bool admitted) { outcomes.push_back(admitted); });
  waitRoom->showWaitRoomView();  // no meeting address: the socket never opens
  waitRoom->window()->close();
  ASSERT_NE(waitRoom->leaveSheet(), nullptr) << "closing asks first";
  EXPECT_TRUE(outcomes.empty());
  waitRoom->leaveSheet()->onActConfirm();
  // Even an immediate end reports false only after the host's notice or its one-second limit,
  // hence the wait rather than a direct check.
  ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  // window() stays valid after the ending: the controller hides its window but keeps it while it
  // lives.
  EXPECT_FALSE(waitRoom->window()->isVisible());
  EXPECT_TRUE(waitRoom->qvimSocketShouldStopReconnect()) << "an ended waiting room repairs no socket";
}

TEST_F(WaitRoomTest, IgnoreNextBlocksLaterCloses) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  int calls = 0;
  waitRoom->setFinishWaitBlock([&](bool) { ++calls; });
  waitRoom->showWaitRoomView();
  // Admission is used for the first close because its handler runs inside the call. The count is
  // therefore 1 before setIgnoreNext(true), and the later kExitRemoved has to leave it there; a
  // removal would have to be waited for.
  waitRoom->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitAdmitted);
  waitRoom->setIgnoreNext(true);
  waitRoom->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitRemoved);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(waitRoom->window()->isVisible());
}

}  // namespace

// The waiting room on the manual clock, its command layer over a recorded
// link: commands are pushed in as the service sends them.
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The account stored in the configuration during set-up. A notice whose targetAccountId equals it,
// or is empty, concerns this attendee; "acc-other" does not.
constexpr const char* kMine = "acc-1";

// Uses the controller's three protected hooks: the command layer sits on a FakeLink, the link's
// open flag decides whether a leave can reach the service, and the host's quit notice is counted
// and optionally held back. Everything else, timers and view included, is the real controller.
class RecordingWaitRoom final : public QvIMWaitRoomRootViewCtrl {
 public:
  // Created with the object, so it is there when showing the window asks for the command layer.
  // Tests flip its open flag and read its sent list.
  std::shared_ptr<commandtest::FakeLink> link = std::make_shared<commandtest::FakeLink>();
  // The host link takes the quit notice but never reports it sent.
  bool holdQuitNotice = false;
  // The completion callback of a held notice. A test calls it to let the notice finish late;
  // dropWaitRoom() clears it, since whatever the callback captured would otherwise live as long as
  // this object does.
  std::function<void()> heldSent;
  int quitNotices = 0;

 protected:
  std::shared_ptr<QvMeetingSocketCommandMgr> makeSocketCommandMgr() override {
    return commandtest::quietCommandMgr(link);
  }
  // With this false, a confirmed leave ends the waiting room at once; with it true,
  // QUIT_WAITING_ROOM is sent and the answer is awaited.
  bool meetingSocketIsOpen() const override { return link->open; }
  void notifyHostOfQuit(std::function<void()> sent) override {
    // Counted before the hold is looked at, so that held and forwarded notices both add one.
    ++quitNotices;
    if (holdQuitNotice) {
      heldSent = std::move(sent);
      return;
    }
    QvIMWaitRoomRootViewCtrl::notifyHostOfQuit(std::move(sent));
  }
};

// Drives RecordingWaitRoom step by step: show() starts a fresh controller, push() feeds it a
// service command, advance() moves the manual clock, idle() drains the main queue, and the query
// methods read back what was sent, shown and logged. Table rows can share one test body because
// show() first disposes of the previous row's controller.
class WaitRoomTableTest : public ::testing::Test, public wait_room_test::ManualClockSteps {
 public:  // the rows' steps drive the fixture
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    // Must follow the reset, or the account would be lost and notices addressed to kMine would no
    // longer count as ours.
    QvMeetingSdkConfig::shared().setAccountId(kMine);
    QvPreMeetingSocketMgr::setHostUrlForTesting(closedHostUrl());
    // The topic, number and name that the view displays; the layout test compares its labels with
    // exactly these values.
    auto record = std::make_shared<QvMeetingPreModuleModel>();
    record->setTopic("Quarterly review");
    record->setPmi("80012345");
    record->setName("Tester");
    auto& room = QvMeetingCrtRoomInfoMgr::shared();
    room.resetForTesting();
    room.setPreModel(record);
  }
  void TearDown() override {
    // First of all, because the controller's remaining timers and callbacks should run out while
    // the configuration and room information are still set up.
    dropWaitRoom();
    QvMeetingSdkConfig::shared().resetForTesting();
    idle();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }

  // The controller goes on the main thread: its timers and the host link's
  // notice run out first, finding no fixture.
  void dropWaitRoom() {
    // show() calls this before the first controller exists, and TearDown() may call it after a row
    // has already dropped its controller, so having none is normal.
    if (!waitRoom_) return;
    std::weak_ptr<RecordingWaitRoom> watched = waitRoom_;
    // The handler captures the fixture and appends to outcomes_. It is removed before any timer
    // can fire, or a late close of the old controller would be recorded as the next row's outcome.
    waitRoom_->setFinishWaitBlock(nullptr);
    waitRoom_->heldSent = nullptr;
    waitRoom_.reset();
    // The configuration holds the second strong reference while the window is shown; without this
    // the weak pointer below would never expire for a waiting room that has not ended.
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    // Each poll moves the clock two seconds, so a removal's close three seconds ahead falls due by
    // the second poll. Polling also gives the host link real time to finish its notice, which the
    // manual clock cannot hurry.
    EXPECT_TRUE(waitUntil([&] {
      advance(std::chrono::seconds(2));
      return watched.expired();
    })) << "nothing keeps a waiting room that is let go";
  }
  RecordingWaitRoom& show() {
    dropWaitRoom();
    // Noted after the old controller has gone and before the new one is built: its farewell lines
    // stay outside the searched part, while everything logged by showing the window falls inside
    // it.
    logMark_ = flowLogText().size();
    outcomes_.clear();
    waitRoom_ = std::make_shared<RecordingWaitRoom>();
    waitRoom_->setFinishWaitBlock([this](bool admitted) { outcomes_.push_back(admitted); });
    waitRoom_->showWaitRoomView();
    // Runs what showing the window queued, so that a test starts from a settled waiting room.
    idle();
    return *waitRoom_;
  }
  // Delivers a command as the service would and runs the main queue until the handlers are done.
  // Timers started by it do not fire until advance().
  void push(const std::string& command, const json& data = nullptr) {
    json message{{"command", command}};
    // Null data leaves the key out altogether, as REMOTE_LOGIN is sent. FORCE_OCCUPY passes an
    // empty object, which is not null and therefore travels as "data": {}.
    if (!data.is_null()) message["data"] = data;
    waitRoom_->socketCommandMgr()->test_onSocketMsg(message);
    idle();
  }
  // Only the target decides whose notice it is; the meeting and operator values are filler for the
  // admission and removal handlers.
  static json notice(const std::string& target) {
    return {{"meetingId", "42"}, {"operatorAid", "acc-host"}, {"targetAccountId", target}};
  }
  // The QUIT_WAITING_ROOM commands sent, as type and reason.
  std::vector<std::pair<std::string, std::string>> leaves() const {
    // Picks out one command, so other traffic on the link cannot upset the comparison; the order
    // of sending is kept, which matters where an admission's acknowledgement precedes a removal's.
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& m : waitRoom_->link->sent)
      if (m.value("command", "") == "QUIT_WAITING_ROOM")
        found.emplace_back(m["data"].value("type", ""), m["data"].value("reason", ""));
    return found;
  }
  // The messages on the waiting room's window, failure ones marked "!".
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    // Searches all descendants and filters by dynamic_cast, since findChildren() cannot look for a
    // type that has no meta-object of its own.
    for (QWidget* child : waitRoom_->window()->findChildren<QWidget*>())
      if (auto* toast = dynamic_cast<QvIMMeetingExtendToast*>(child))
        texts.push_back((toast->isSuccess() ? "" : "!") + toast->detailString().toStdString());
    return texts;
  }
  bool windowShown() const { return waitRoom_->mainWindow()->isVisible(); }
  // The close of this controller was logged with `code`.
  bool closedWith(int code) const {
    // The " (" that follows the code in the log is part of the search text, so that looking for 1
    // cannot match a longer number beginning with 1. Looking for 1 does not match -1 either, as
    // the minus sign comes directly after the space.
    const std::string line = "releaseSourceAndClose: " + std::to_string(code) + " (";
    return waitUntil([&] { return flowLogText().find(line, logMark_) != std::string::npos; });
  }
  // The host link's notice completes on its own queue, in real time.
  bool finished() {
    // Drains the main queue on each poll but never moves the manual clock. The one-second limit on
    // the host's notice therefore cannot fire here, and success means that the notice itself
    // completed.
    return waitUntil([&] {
      idle();
      return !outcomes_.empty();
    });
  }

  // The fixture's own reference. It keeps the controller reachable after the ending, when the
  // configuration has already let go.
  std::shared_ptr<RecordingWaitRoom> waitRoom_;
  std::vector<bool> outcomes_;
  size_t logMark_ = 0;
};

using Leaves = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

// What each event sends and shows, and when the window closes with what.
TEST_F(WaitRoomTableTest, EachExitWaitsItsDelayAndEndsOnce) {
  using Step = std::function<void(WaitRoomTableTest&)>;
  // One event sequence and everything it should cause. The closing time counts from the moment the
  // events return, not from the first event; where it is absent, admitted is not looked at.
  struct Row {
    const char* proves;
    Step events;
    Leaves sent;
    Texts shown;
    std::optional<int> closesAfterMs;  // none: the window stays
    bool admitted;
    // How often the host should be told of the quit: once for endings other than admission, never
    // for admission.
    int hostNotices;
  };
  // Captures command and data by value, because the returned step is stored in the table and runs
  // long after this call's arguments are gone.
  auto pushed = [](std::string command, json data = nullptr) {
    return [command, data](WaitRoomTableTest& t) { t.push(command, data); };
  };
  const std::vector<Row> rows = {
      {"admission", pushed("NOTIFY_WAITING_ROOM_ENTER_MEETING", notice(kMine)), {{"3", "准入"}}, {}, 1000, true, 0},
      {"an admission naming nobody is ours", pushed("NOTIFY_WAITING_ROOM_ENTER_MEETING", notice("")),
       {{"3", "准入"}}, {}, 1000, true, 0},
      {"a removal within the admission's second changes nothing",
       [](WaitRoomTableTest& t) {
         // The admission's close is due at 1000 ms and the clock stands at 500 when the steps
         // return, which leaves 500. The removal is still acknowledged and shown, but its own
         // close, due at 3500, finds the waiting room already ended as admitted.
         t.push("NOTIFY_WAITING_ROOM_ENTER_MEETING", notice(kMine));
         t.advance(milliseconds(500));
         t.push("NOTIFY_REMOVE_WAITING_ROOM", notice(kMine));
       },
       {{"3", "准入"}, {"2", "移除"}}, {"您已被主持人移出当前会议"}, 500, true, 0},
      {"notices naming another attendee are not ours",
       [](WaitRoomTableTest& t) {
         t.push("NOTIFY_WAITING_ROOM_ENTER_MEETING", notice("acc-other"));
         t.push("NOTIFY_REMOVE_WAITING_ROOM", notice("acc-other"));
       },
       {}, {}, std::nullopt, false, 0},
      {"removal", pushed("NOTIFY_REMOVE_WAITING_ROOM", notice(kMine)), {{"2", "移除"}}, {"您已被主持人移出当前会议"},
       3000, false, 1},
      {"the service's answer to a removal's acknowledgement is no leave",
       [](WaitRoomTableTest& t) {
         // Had the answer been taken for the reply to a user's leave, it would have started the
         // one-second close with kExitLeft. The expected 3000 ms and kExitRemoved show that only a
         // leave the user asked for listens to it.
         t.push("NOTIFY_REMOVE_WAITING_ROOM", notice(kMine));
         t.push("RESPONSE_QUIT_WAITING_ROOM", {{"result", true}});
       },
       {{"2", "移除"}}, {"您已被主持人移出当前会议"}, 3000, false, 1},
      {"the service's answer to an admission's acknowledgement is no leave",
       [](WaitRoomTableTest& t) {
         // An agreed leave closes after one second, just as an admission does, so time alone could
         // not tell the two apart here; the outcome true and the logged kExitAdmitted do.
         t.push("NOTIFY_WAITING_ROOM_ENTER_MEETING", notice(kMine));
         t.push("RESPONSE_QUIT_WAITING_ROOM", {{"result", true}});
       },
       {{"3", "准入"}}, {}, 1000, true, 0},
      {"seat taken", pushed("FORCE_OCCUPY", json::object()), {}, {"!您已经在其他设备加入会议,当前设备被移出会议"}, 3000,
       false, 1},
      {"the host ended the meeting", pushed("NOTIFY_LEAVE", {{"reason", "x"}}), {}, {"主持人已结束当前会议"}, 3000, false,
       1},
      {"the token refresh found the meeting ended",
       [](WaitRoomTableTest& t) {
         t.waitRoom_->qvimSocketDidReceiveMeetingEnd();
         t.idle();
       },
       {}, {"主持人已结束当前会议"}, 3000, false, 1},
      {"two sign-ins elsewhere: one message, one close 4 s after the first",
       [](WaitRoomTableTest& t) {
         // The first sign-in sets the close for 4000 ms. With the clock at 1000 after the second,
         // 3000 remain; a second message restarting the delay would have pushed the close to 5000.
         t.push("REMOTE_LOGIN");
         t.advance(seconds(1));
         t.push("REMOTE_LOGIN");
       },
       {}, {"!您的帐号已在其它设备登录"}, 3000, false, 1},
      {"a sign-in elsewhere by command and by token refresh count once",
       [](WaitRoomTableTest& t) {
         // The command and the delegate call are two routes to the same event. Whichever arrives
         // first marks the remote login as being processed, and the other adds neither a message
         // nor a close.
         t.push("REMOTE_LOGIN");
         t.waitRoom_->qvimSocketDidReceiveMeetingRemoteLogin();
         t.idle();
       },
       {}, {"!您的帐号已在其它设备登录"}, 4000, false, 1},
      {"the token refresh found the account signed in elsewhere",
       [](WaitRoomTableTest& t) {
         t.waitRoom_->qvimSocketDidReceiveMeetingRemoteLogin();
         t.idle();
       },
       {}, {"!您的帐号已在其它设备登录"}, 4000, false, 1},
      // The token refresh reports from the socket's own thread; the window acts on the main queue.
      {"the token refresh's end, from the socket's thread",
       [](WaitRoomTableTest& t) {
         // join() returns once the delegate call is over, so an empty message list right after it
         // proves that the work was queued rather than done on the calling thread, with no race in
         // the check.
         std::thread([&t] { t.waitRoom_->qvimSocketDidReceiveMeetingEnd(); }).join();
         EXPECT_TRUE(t.messages().empty()) << "nothing before the main queue runs";
         t.idle();
       },
       {}, {"主持人已结束当前会议"}, 3000, false, 1},
      {"the token refresh's sign-in elsewhere, from the socket's thread",
       [](WaitRoomTableTest& t) {
         std::thread([&t] { t.waitRoom_->qvimSocketDidReceiveMeetingRemoteLogin(); }).join();
         EXPECT_FALSE(t.waitRoom_->isProcessingRemoteLogin()) << "nothing before the main queue runs";
         EXPECT_TRUE(t.messages().empty());
         t.idle();
       },
       {}, {"!您的帐号已在其它设备登录"}, 4000, false, 1},
      {"the end-of-meeting warning keeps the attendee waiting",
       pushed("NTY_END_MEETING_TIP", {{"warnMessage", "会议即将结束（%s）"}, {"warnTime", "60"}}), {}, {},
       std::nullopt, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    RecordingWaitRoom& room = show();
    row.events(*this);
    // Checked before the clock moves: acknowledgements and messages go out with the event, and
    // only the close waits.
    EXPECT_EQ(leaves(), row.sent);
    EXPECT_EQ(messages(), row.shown);
    if (!row.closesAfterMs) {
      // Ten seconds is well beyond the longest closing delay, the four seconds of a remote login,
      // so a close started by mistake would have happened by then.
      advance(seconds(10));
      EXPECT_TRUE(outcomes_.empty());
      EXPECT_TRUE(windowShown());
      EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), waitRoom_);
      continue;
    }
    // The close is bracketed by 100 ms on either side. For 3000 ms the clock stops at 2900, where
    // nothing may have happened, and then at 3100, where the window must be gone.
    advance(milliseconds(*row.closesAfterMs - 100));
    EXPECT_TRUE(outcomes_.empty()) << "not before its time";
    EXPECT_TRUE(windowShown());
    advance(milliseconds(200));
    EXPECT_FALSE(windowShown());
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr);
    ASSERT_TRUE(finished());
    EXPECT_EQ(outcomes_, std::vector<bool>{row.admitted});
    // Every closing row here is either an admission or ends with kExitRemoved; a leave by the
    // user, kExitLeft, has a table of its own.
    EXPECT_TRUE(closedWith(row.admitted ? QvIMWaitRoomRootViewCtrl::kExitAdmitted : QvIMWaitRoomRootViewCtrl::kExitRemoved));
    EXPECT_EQ(room.quitNotices, row.hostNotices);
    // Lets any other pending close fall due, such as that of a removal which came after an
    // admission; it must not reach the handler again.
    advance(seconds(10));
    EXPECT_EQ(outcomes_.size(), 1u) << "ended once";
  }
}

// Both events show the same message and close after the same delay, but they differ in
// alreadyEnd(): NOTIFY_LEAVE sets it, the end reported through the socket delegate does not.
TEST_F(WaitRoomTableTest, TheHostEndedMeetingStopsReconnectionOnlyByCommand) {
  struct Row {
    const char* proves;
    std::function<void(WaitRoomTableTest&)> end;
    bool alreadyEnd;
  };
  const Row rows[] = {
      {"NOTIFY_LEAVE", [](WaitRoomTableTest& t) { t.push("NOTIFY_LEAVE", {{"reason", "x"}}); }, true},
      {"the token refresh's end",
       [](WaitRoomTableTest& t) {
         t.waitRoom_->qvimSocketDidReceiveMeetingEnd();
         t.idle();
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    show();
    row.end(*this);
    EXPECT_EQ(waitRoom_->alreadyEnd(), row.alreadyEnd);
  }
}

TEST_F(WaitRoomTableTest, TheEndOfMeetingWarningShowsOnce) {
  RecordingWaitRoom& room = show();
  // The %s stays in detailStr() as received, while warnTime is read separately as the number of
  // seconds to count down from.
  push("NTY_END_MEETING_TIP", {{"warnMessage", "会议将在（%s）后结束"}, {"warnTime", "30"}});
  const std::shared_ptr<QvIMSensitiveAlertCtrl> first = room.senseAlert();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->detailStr(), QStringLiteral("会议将在（%s）后结束"));
  EXPECT_EQ(first->originCount(), 30);
  EXPECT_EQ(first->presentingViewController(), &room);
  // Arrives while the first warning is up. Different text and seconds make sure that an unchanged
  // pointer means the second warning was dropped, not that it looked the same.
  push("NTY_END_MEETING_TIP", {{"warnMessage", "again (%s)"}, {"warnTime", "10"}});
  EXPECT_EQ(room.senseAlert(), first);
  EXPECT_EQ(room.presentedViewControllers().size(), 1u) << "no second warning";
  // One second past the 30-second countdown, so the warning has run out. senseAlert() still
  // returns the old object, and that is what turns away the third warning.
  advance(seconds(31));
  EXPECT_TRUE(windowShown()) << "the warning ends by itself; the attendee keeps waiting";
  push("NTY_END_MEETING_TIP", {{"warnMessage", "later (%s)"}, {"warnTime", "10"}});
  EXPECT_EQ(room.senseAlert(), first) << "at most once per window";
}

// The service may send the warning's seconds as text or as a number.
TEST_F(WaitRoomTableTest, TheWarningReadsItsSecondsAsTextOrNumber) {
  struct Row {
    const char* proves;
    json warnTime;
    int seconds;
  };
  const Row rows[] = {
      {"text", "45", 45},
      {"number", 45, 45},
      {"missing", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    RecordingWaitRoom& room = show();
    json data{{"warnMessage", "会议将在（%s）后结束"}};
    // A null in the table stands for a missing key, not for a key holding null; the countdown then
    // starts from 0 and the warning is still shown.
    if (!row.warnTime.is_null()) data["warnTime"] = row.warnTime;
    push("NTY_END_MEETING_TIP", data);
    ASSERT_NE(room.senseAlert(), nullptr);
    EXPECT_EQ(room.senseAlert()->originCount(), row.seconds);
  }
}

// What the flow log shows of each step, word for word and in order.
TEST_F(WaitRoomTableTest, EachStepLogsItsLines) {
  const std::string wait = "[mac-rtc][mac-wait] ";
  const std::string socket = "[mac-rtc][mac-websocket][mac-wait] ";
  // Builds the complete closing line. The text in parentheses is the same for each code; only the
  // number in front of it changes.
  auto closing = [wait](int code) {
    return wait + "releaseSourceAndClose: " + std::to_string(code) +
           " (1:被主持人移除、其他设备登录、挤占、主持人结束会议、会前进程关闭 0:收到离开指令触发 -1:主持人准入)";
  };
  struct Row {
    const char* proves;
    std::function<void(WaitRoomTableTest&)> events;
    std::vector<std::string> lines;  // each once, in this order
  };
  // The first two rows need no events, because showing the window has already logged their lines.
  // The later ones advance exactly to the closing delay, one second for an admission or an agreed
  // leave and three for a removal, so that the closing line is there to be found.
  const std::vector<Row> rows = {
      {"showing connects the meeting socket", [](WaitRoomTableTest&) {},
       {wait + "初始化 会前模型", wait + "wsurl: ", wait + "连接 socket"}},
      {"the host link's first attempt tells the host, whatever its outcome", [](WaitRoomTableTest&) {},
       {wait + "初始化 会前模型", wait + "会前模型 open", wait + "会前通信 创建成功", wait + "告知会前 进入等候室"}},
      {"admission",
       [](WaitRoomTableTest& t) {
         t.push("NOTIFY_WAITING_ROOM_ENTER_MEETING", notice(kMine));
         t.advance(seconds(1));
       },
       {socket + "onNotifyWaitingRoomEnterMeeting 处理", closing(-1)}},
      {"removal",
       [](WaitRoomTableTest& t) {
         t.push("NOTIFY_REMOVE_WAITING_ROOM", notice(kMine));
         t.advance(seconds(3));
       },
       {socket + "onNotifyRemoveWaitingRoom 处理", closing(1), wait + "告知会前 离开等候室"}},
      {"the user's leave",
       [](WaitRoomTableTest& t) {
         t.waitRoom_->leaveBtn()->performClick();
         t.waitRoom_->leaveSheet()->onActConfirm();
         t.push("RESPONSE_QUIT_WAITING_ROOM", {{"result", true}});
         t.advance(seconds(1));
       },
       {wait + "离开等候室", socket + "onResponseQuitWaitingRoom 处理", closing(0), wait + "告知会前 离开等候室"}},
      {"sign-in elsewhere", [](WaitRoomTableTest& t) { t.push("REMOTE_LOGIN"); }, {socket + "onRemoteLogin 处理"}},
      {"seat taken", [](WaitRoomTableTest& t) { t.push("FORCE_OCCUPY", json::object()); },
       {socket + "onForceOccupy 处理"}},
      {"the host ended the meeting", [](WaitRoomTableTest& t) { t.push("NOTIFY_LEAVE", {{"reason", "x"}}); },
       {socket + "onNotifyLeave 处理"}},
      {"the controller goes", [](WaitRoomTableTest& t) { t.dropWaitRoom(); }, {wait + "QvIMWaitRoomRootViewCtrl 释放"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    show();
    // Set before the events, so that the confirmed leave is sent and answered. With a closed link
    // it would end at once and the line for the service's answer would never appear.
    waitRoom_->link->open = true;
    const size_t mark = logMark_;
    row.events(*this);
    auto inOrder = [&] {
      const std::string log = flowLogText();
      // Each search starts where the previous match ended, so the lines have to come in the given
      // order; other lines may stand between them.
      size_t at = mark;
      for (const std::string& line : row.lines) {
        at = log.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
      }
      return true;
    };
    EXPECT_TRUE(waitUntil(inOrder)) << flowLogText().substr(mark);
    // The log is read again for the second check: order alone would not notice a line written
    // twice.
    const std::string log = flowLogText().substr(mark);
    for (const std::string& line : row.lines) EXPECT_EQ(occurrences(log, line), 1u) << line;
  }
}

// The leave button and the close button ask first; the service decides.
TEST_F(WaitRoomTableTest, LeavingAsksThenWaitsForTheService) {
  // One passage through the leave question: how it was raised, how it was answered, and what the
  // service replied. A missing closing time means that the window stays; 0 means that it closes
  // without the clock moving.
  struct Row {
    const char* proves;
    bool byCloseButton;
    bool confirm;
    bool socketOpen;
    std::optional<bool> answer;  // RESPONSE_QUIT_WAITING_ROOM's result
    Leaves sent;
    std::optional<int> closesAfterMs;
  };
  const Row rows[] = {
      {"cancelled sends nothing", true, false, true, std::nullopt, {}, std::nullopt},
      {"confirmed, refused: the window stays", false, true, true, false, {{"1", "离开等候室"}}, std::nullopt},
      {"confirmed, agreed: closed a second later", true, true, true, true, {{"1", "离开等候室"}}, 1000},
      {"confirmed without a socket: ends at once", false, true, false, std::nullopt, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    RecordingWaitRoom& room = show();
    // Changed after showing and before the question is raised, which is early enough, as the
    // link's state is asked for when the leave is confirmed.
    room.link->open = row.socketOpen;
    if (row.byCloseButton) {
      room.window()->close();
    } else {
      room.leaveBtn()->performClick();
    }
    idle();
    EXPECT_TRUE(windowShown()) << "the window never closes by itself";
    const std::shared_ptr<QvIMSheetStyleVC> sheet = room.leaveSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->presentingViewController(), &room);
    EXPECT_EQ(sheet->titleStr(), QStringLiteral("离开会议"));
    EXPECT_EQ(sheet->msgLbl()->stringValue(), QStringLiteral("确定离开会议?"));
    EXPECT_EQ(sheet->confirmBtnBg(), QColor(0x1E, 0x64, 0xFF));
    // Clicked again while the sheet is up. The sheet is found through leaveSheet_, so the second
    // click adds no other.
    room.leaveBtn()->performClick();
    EXPECT_EQ(room.presentedViewControllers().size(), 1u) << "one question at a time";
    if (row.confirm) {
      sheet->onActConfirm();
    } else {
      sheet->onActCancel();
    }
    idle();
    EXPECT_EQ(leaves(), row.sent);
    // Only rows with an answer get one. A result of false leaves the attendee waiting; true starts
    // the one-second close.
    if (row.answer) push("RESPONSE_QUIT_WAITING_ROOM", {{"result", *row.answer}});
    if (!row.closesAfterMs) {
      advance(seconds(10));
      EXPECT_TRUE(outcomes_.empty());
      EXPECT_TRUE(windowShown());
      continue;
    }
    // Without an open socket there is no delay to bracket: the window must be hidden before any
    // advance(), although the finish handler still waits for the host's notice.
    if (*row.closesAfterMs > 0) {
      advance(milliseconds(*row.closesAfterMs - 100));
      EXPECT_TRUE(outcomes_.empty());
      advance(milliseconds(200));
    }
    EXPECT_FALSE(windowShown());
    ASSERT_TRUE(finished());
    EXPECT_EQ(outcomes_, std::vector<bool>{false});
    EXPECT_TRUE(closedWith(QvIMWaitRoomRootViewCtrl::kExitLeft));
    EXPECT_EQ(room.quitNotices, 1);
  }
}

// The finish handler ends the process: after the host's notice, but never
// later than a second, and only once.
TEST_F(WaitRoomTableTest, TheFinishHandlerWaitsForTheHostsNoticeAtMostASecond) {
  // When the host's notice completes and when the finish handler should run as a result: at the
  // notice or at 1000 ms, whichever comes first.
  struct Row {
    const char* proves;
    bool hold;
    std::optional<int> sentAtMs;  // when the held notice completes after all
    int finishedAtMs;             // 0: as soon as the notice has gone out
  };
  const Row rows[] = {
      {"the notice goes out: at once", false, std::nullopt, 0},
      {"the notice never completes: a second later", true, std::nullopt, 1000},
      {"the notice completes late: still once", true, 1500, 1000},
      {"the notice completes in time: then", true, 300, 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    RecordingWaitRoom& room = show();
    // Has to be set before the release, since the notice is handed over during that call.
    room.holdQuitNotice = row.hold;
    room.releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitRemoved);
    idle();
    // Checks and the late completion share one timeline. For a notice completing at 300 ms it
    // reads: 200 nothing yet, 300 the notice completes, 400 finished, 3000 still just once.
    std::vector<std::pair<int, std::function<void()>>> steps;
    if (row.finishedAtMs == 0) {
      EXPECT_TRUE(finished()) << "without the clock moving";
    } else {
      steps.emplace_back(row.finishedAtMs - 100, [&] { EXPECT_TRUE(outcomes_.empty()) << "not before"; });
      steps.emplace_back(row.finishedAtMs + 100, [&] { EXPECT_EQ(outcomes_, std::vector<bool>{false}); });
    }
    if (row.sentAtMs) steps.emplace_back(*row.sentAtMs, [&] { room.heldSent(); });
    steps.emplace_back(3000, [&] { EXPECT_EQ(outcomes_, std::vector<bool>{false}) << "once"; });
    // The completion is appended after the checks around it, so the steps must be put in time
    // order before they are played.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int now = 0;
    for (const auto& [at, check] : steps) {
      // advance() takes a distance, not a point in time: going from the step at 900 to the one at
      // 1100 moves the clock by 200 ms.
      advance(milliseconds(at - now));
      now = at;
      check();
      // A completion may queue the finish handler on the main queue; draining it here lets the
      // next step see the result.
      idle();
    }
    EXPECT_EQ(room.quitNotices, 1);
  }
}

TEST_F(WaitRoomTableTest, TheViewShowsTheMeetingAsLaidOut) {
  RecordingWaitRoom& room = show();
  QWidget* view = room.view();
  ASSERT_EQ(view->size(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  EXPECT_EQ(view->palette().color(QPalette::Window), QColor(0x2D, 0x30, 0x33));
  // The kit's views carry no meta-object of their own: find them by their C++ type.
  auto labelAt = [&](const QString& text) -> NSLabel* {
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (auto* label = dynamic_cast<NSLabel*>(child); label && label->text() == text) return label;
    return nullptr;
  };
  struct Row {
    const char* element;
    QWidget* view;
    QRect frame;  // top-left, in the 960 x 656 window
  };
  // Expected frames at the default size. The logo's middle lies at 280 + 48 = 328, half of 656,
  // and its left edge 208 left of the window's middle; the button keeps 16 from the right edge and
  // 14 from the bottom.
  const Row rows[] = {
      {"logo", room.loadingImg(), {272, 280, 96, 96}},
      {"waiting text", room.loadLab(), {408, 242, 280, 60}},
      {"caption 会议名称", labelAt(QStringLiteral("会议名称")), {408, 343, 76, 18}},
      {"meeting name", room.titleLab(), {484, 343, 204, 18}},
      {"caption 会议号", labelAt(QStringLiteral("会议号")), {408, 375, 76, 18}},
      {"meeting number", room.numberLab(), {484, 375, 204, 18}},
      {"caption 参会名称", labelAt(QStringLiteral("参会名称")), {408, 407, 76, 18}},
      {"display name", room.nameLab(), {484, 407, 204, 18}},
      {"leave button", room.leaveArea(), {872, 614, 72, 28}},
  };
  for (const Row& row : rows) {
    ASSERT_NE(row.view, nullptr) << row.element;
    EXPECT_EQ(row.view->geometry(), row.frame) << row.element;
  }
  EXPECT_EQ(room.loadingImg()->objectName(), QStringLiteral("qvim_waitroom_logo"));
  EXPECT_EQ(room.loadLab()->text(),
            QStringLiteral("您已进入\"等候室\"") + QChar(QChar::LineSeparator) + QStringLiteral("请等待主持人安排入会"));
  // A width of 1000 leaves no reason to wrap, so the count of 2 must come from the line separator
  // in the text.
  EXPECT_EQ(room.loadLab()->lineCount(1000), 2) << "the second line begins a line of its own";
  EXPECT_EQ(room.titleLab()->text(), QStringLiteral("Quarterly review"));
  EXPECT_EQ(room.numberLab()->text(), QStringLiteral("80012345"));
  EXPECT_EQ(room.nameLab()->text(), QStringLiteral("Tester"));
  EXPECT_EQ(room.leaveBtn()->titleText(), QStringLiteral("离开会议"));
  EXPECT_EQ(room.leaveArea()->fillColor(), QColor(0xFF, 0x47, 0x54));
  EXPECT_EQ(room.leaveArea()->cornerRadius(), 6);

  // The two rules: thin white lines at 8 %.
  std::vector<QRect> rules;
  // The rules have no accessors either, so they are recognised as direct child boxes one pixel
  // high; that leaves out the leave button's fill, which is 28 high.
  for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* box = dynamic_cast<platform::ui::Box*>(child); box && box->height() == 1) {
      rules.push_back(box->geometry());
      EXPECT_EQ(box->fillColor(), QColor::fromRgbF(1, 1, 1, 0.08));
    }
  // Sorted from top to bottom, because the order in which the children were created is not what is
  // being checked.
  std::sort(rules.begin(), rules.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  EXPECT_EQ(rules, (std::vector<QRect>{{408, 322, 280, 1}, {0, 599, 960, 1}}));

  struct Look {
    const char* element;
    NSLabel* label;
    QFont font;
    double alpha;
  };
  const QFont row = platform::ui::systemFont(14);
  const Look looks[] = {
      {"waiting text", room.loadLab(), platform::ui::systemFont(20, QFont::Medium), 0.86},
      {"caption 会议名称", labelAt(QStringLiteral("会议名称")), row, 0.46},
      {"caption 会议号", labelAt(QStringLiteral("会议号")), row, 0.46},
      {"caption 参会名称", labelAt(QStringLiteral("参会名称")), row, 0.46},
      {"meeting name", room.titleLab(), row, 0.86},
      {"meeting number", room.numberLab(), row, 0.86},
      {"display name", room.nameLab(), row, 0.86},
  };
  for (const Look& look : looks) {
    ASSERT_NE(look.label, nullptr) << look.element;
    EXPECT_EQ(look.label->font(), look.font) << look.element;
    EXPECT_EQ(look.label->textColor(), QColor::fromRgbF(1, 1, 1, look.alpha)) << look.element;
  }
  EXPECT_FALSE(room.loadLab()->drawsBackground());
  EXPECT_EQ(room.loadLab()->maximumNumberOfLines(), 2);
  const auto& title = room.leaveBtn()->attributedTitle();
  ASSERT_EQ(title.runs.size(), 1u);
  EXPECT_EQ(title.runs[0].font, platform::ui::systemFont(12, QFont::Medium));
  EXPECT_EQ(title.runs[0].color, QColor(Qt::white));

  // A larger window keeps the logo centred beside the middle and the button in its corner.
  room.window()->resize(1200, 800);
  idle();
  EXPECT_EQ(room.loadingImg()->geometry(), QRect(392, 352, 96, 96));
  EXPECT_EQ(room.leaveArea()->geometry(), QRect(1112, 758, 72, 28));
}

TEST_F(WaitRoomTableTest, TheSocketURLCarriesTheFlagAndIsLoggedMasked) {
  // A copy of the current record with an address and three secrets added, so the model already in
  // place is not altered through its shared pointer.
  auto record = std::make_shared<QvMeetingPreModuleModel>(*QvMeetingCrtRoomInfoMgr::shared().preModel());
  // Borrows the port from closedHostUrl() by taking what follows its last colon.
  record->setUrl("ws://127.0.0.1:" + closedHostUrl().substr(closedHostUrl().rfind(':') + 1) + "/meeting/ws");
  record->setPassword("pw-secret-1");
  record->setToken("tok-secret-2");
  record->setSessionId("sid-secret-3");
  QvMeetingCrtRoomInfoMgr::shared().setPreModel(record);
  const size_t before = flowLogText().size();
  RecordingWaitRoom& room = show();
  // The address is stamped with the time it was built at.
  const std::regex stamp("&t=[0-9]+");
  // wsUrl() is built anew here, perhaps in a later second than the one the socket got, so the time
  // stamp is cut from both before they are compared.
  const std::string expected = *QvMeetingCrtRoomInfoMgr::shared().wsUrl() + "&joinWaitingRoom=true";
  EXPECT_EQ(std::regex_replace(room.meetingSocket()->currentUrl(), stamp, ""), std::regex_replace(expected, stamp, ""));
  ASSERT_TRUE(waitUntil([&] { return flowLogText().find("wsurl: ", before) != std::string::npos; }));
  const std::string log = flowLogText().substr(before);
  for (const char* secret : {"pw-secret-1", "tok-secret-2", "sid-secret-3"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_NE(log.find("[mac-rtc][mac-wait] wsurl: "), std::string::npos);
  EXPECT_NE(log.find("&joinWaitingRoom=true"), std::string::npos);
  // At least one masked value for each of the three secrets; the address may mask others as well.
  EXPECT_GE(occurrences(log, "=***"), 3u) << log;
  room.meetingSocket()->disconnect();
}

}  // namespace

namespace {

// Given to the host link as this program's own path. The pretended process list below offers the
// host's path, under the same /opt/host directory, as process 4242, and showWaitingRoom() waits
// until the link reports that number.
constexpr const char* kOwnExe = "/opt/host/Resources/corandel/Meeting/linux/bin/Corandel";
constexpr const char* kHostExe = "/opt/host/host-app";
constexpr const char* kMe = "acc-1";

// The waiting room against the reference meeting service and a host peer.
class WaitRoomLinkTest : public testsupport::MeetingServiceTest {
 protected:
  void SetUp() override {
    MeetingServiceTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it has to be asked
    // for here before anything relies on the service.
    if (HasFatalFailure()) return;
    QvMeetingSdkConfig::shared().setAccountId(kMe);
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    host_ = testsupport::ReferenceServer::start("host_link_peer.py");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(host_->port()));
    QvPreSocketObj::setOwnExecutableForTesting(kOwnExe);
    // Consulted anew on each call, so clearing hostRunning_ makes the host vanish from the list in
    // the middle of a test. It captures the fixture and therefore must be removed before the
    // fixture goes.
    QvPreSocketObj::setProcessListForTesting([this] {
      QvPreSocketObj::ProcessList list{{1, "/sbin/init"}};
      if (hostRunning_) list.emplace_back(4242, kHostExe);
      return list;
    });
  }
  void TearDown() override {
    // The controller loses both owners and the main queue is drained before the process list and
    // the host peer are taken away, since the host link uses both.
    waitRoom_.reset();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    platform::dispatch::runMainQueueUntilIdle();
    QvPreSocketObj::setProcessListForTesting({});
    QvPreSocketObj::setOwnExecutableForTesting({});
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
    host_.reset();
    MeetingServiceTest::TearDown();
  }

  // Shows the waiting room and waits until its meeting socket and host link are open.
  void showWaitingRoom() {
    waitRoom_ = std::make_shared<QvIMWaitRoomRootViewCtrl>();
    waitRoom_->setFinishWaitBlock([this](bool admitted) { outcomes_.push_back(admitted); });
    waitRoom_->showWaitRoomView();
    ASSERT_TRUE(waitUntil([&] {
      return waitRoom_->meetingSocket()->connectionState() == QvIMSocketConnectionObject::kReadyOpen;
    }));
    // Knowing the host's process matters as much as the open connection: the case where the host
    // disappears depends on the link having identified it first.
    ASSERT_TRUE(waitUntil([&] {
      const auto& link = waitRoom_->preMeetingSocketMgr()->wsObj();
      return link->connectionState() == QvPreSocketObj::kReadyOpen && link->preModuleProcessId() == 4242;
    })) << "the host link is open and knows its host";
  }

  json serviceSockets() { return server_->call("GET", "ws/connections"); }
  json hostNotices(const std::string& command) {
    json found = json::array();
    // Messages that are not JSON objects are skipped, because value() throws on them.
    for (const auto& m : host_->call("GET", "requests"))
      if (m["json"].is_object() && m["json"].value("command", "") == command) found.push_back(m["json"]);
    return found;
  }
  json serviceCommands(const std::string& command) {
    json found = json::array();
    for (const auto& socket : serviceSockets())
      for (const auto& m : socket["messages"])
        if (m["json"].value("command", "") == command) found.push_back(m["json"]);
    return found;
  }

  std::unique_ptr<testsupport::ReferenceServer> host_;
  std::shared_ptr<QvIMWaitRoomRootViewCtrl> waitRoom_;
  std::vector<bool> outcomes_;
  // Atomic because the process list callback may be called from a thread other than the test's.
  std::atomic<bool> hostRunning_{true};
};

TEST_F(WaitRoomLinkTest, ConnectsAsAWaitingAttendeeWithItsOwnHostLink) {
  const size_t logBefore = flowLogText().size();
  showWaitingRoom();
  const json sockets = serviceSockets();
  // Fatal, since the checks that follow read the first element.
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(sockets[0]["raw_path"].get<std::string>().ends_with("&joinWaitingRoom=true")) << sockets[0]["raw_path"];
  EXPECT_TRUE(sockets[0]["violations"].empty()) << sockets[0]["violations"].dump();
  // The room information refers to the very socket object the waiting room opened, not to another
  // one with the same address.
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().meetingSocket(), waitRoom_->meetingSocket());
  EXPECT_EQ(host_->call("GET", "connections").size(), 1u);

  // The host hears once that the attendee waits.
  ASSERT_TRUE(waitUntil([&] { return !hostNotices("Notify_Enter_Meeting").empty(); }));
  const json entered = hostNotices("Notify_Enter_Meeting");
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0]["data"]["result"], "success");
  EXPECT_EQ(entered[0]["data"]["errorCode"], 0);
  const std::string log = flowLogText().substr(logBefore);
  const size_t created = log.find("[mac-rtc][mac-wait] 会前通信 创建成功");
  ASSERT_NE(created, std::string::npos);
  // Searched from the creation line onwards, so the notice to the host has to be logged after the
  // link was reported as created.
  EXPECT_NE(log.find("[mac-rtc][mac-wait] 告知会前 进入等候室", created), std::string::npos);

  // "Active_Meeting" brings the waiting room to the front, as the key window.
  QWidget other;
  // Another window takes the focus first; otherwise the waiting room would already be active and
  // the command would prove nothing.
  other.show();
  other.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }));
  const int activations = platform::ui::activationRequestCount();
  host_->call("POST", "send", {{"command", "Active_Meeting"}});
  EXPECT_TRUE(waitUntil([&] { return platform::ui::activationRequestCount() > activations; }));
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == waitRoom_->window(); }));
  EXPECT_TRUE(waitRoom_->mainWindow()->isVisible());
  EXPECT_TRUE(outcomes_.empty());
}

// What the service pushes while the attendee waits, and how the waiting room ends.
TEST_F(WaitRoomLinkTest, PushedCommandsEndTheWaitingRoom) {
  struct Row {
    const char* proves;
    std::vector<json> pushed;
    bool admitted;
  };
  const json other = "acc-someone-else";
  // In the second row the foreign admission comes directly before our own removal. Had it been
  // taken as ours, its one-second close would have beaten the removal's three seconds and reported
  // true.
  const std::vector<Row> rows = {
      {"this attendee admitted",
       {{{"command", "NOTIFY_WAITING_ROOM_ENTER_MEETING"},
         {"data", {{"meetingId", "42"}, {"operatorAid", "acc-host"}, {"targetAccountId", kMe}}}}},
       true},
      {"another attendee's admission is not ours",
       {{{"command", "NOTIFY_WAITING_ROOM_ENTER_MEETING"},
         {"data", {{"meetingId", "42"}, {"operatorAid", "acc-host"}, {"targetAccountId", other}}}},
        {{"command", "NOTIFY_REMOVE_WAITING_ROOM"},
         {"data", {{"meetingId", "42"}, {"operatorAid", "acc-host"}, {"targetAccountId", kMe}}}}},
       false},
      {"removed by the host",
       {{{"command", "NOTIFY_REMOVE_WAITING_ROOM"},
         {"data", {{"meetingId", "42"}, {"operatorAid", "acc-host"}, {"targetAccountId", kMe}}}}},
       false},
      {"logged in elsewhere", {{{"command", "REMOTE_LOGIN"}}}, false},
      {"seat taken over", {{{"command", "FORCE_OCCUPY"}, {"data", json::object()}}}, false},
      {"told to leave", {{{"command", "NOTIFY_LEAVE"}, {"data", {{"reason", "x"}}}}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Service, host and outcomes all start empty for each row, so the counts below belong to this
    // row alone.
    server_->reset();
    host_->call("POST", "reset");
    outcomes_.clear();
    showWaitingRoom();
    // The assertions inside showWaitingRoom() end only that helper; without this check the row
    // would go on with a socket that may never have opened.
    if (HasFatalFailure()) return;
    for (const json& message : row.pushed) server_->call("POST", "ws/push", {{"message", message}});
    ASSERT_TRUE(waitUntil([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<bool>{row.admitted});
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr);
    EXPECT_FALSE(waitRoom_->window()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return serviceSockets()[0]["open"] == false; })) << "the meeting socket was let go";
    const json notices = hostNotices("Notify_Quit_Meeting");
    // An admission hands over to the meeting itself, so the host gets no quit notice for it.
    if (row.admitted) {
      EXPECT_TRUE(notices.empty()) << notices.dump();
    } else {
      ASSERT_EQ(notices.size(), 1u) << "the host hears of it before the handler runs";
      EXPECT_EQ(notices[0]["data"], json({{"isOver", false}, {"errorCode", 0}, {"errorDesc", "等候室离开会议"}}));
    }
    // Ended once: later notices change nothing.
    waitRoom_->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitRemoved);
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(outcomes_.size(), 1u);
    waitRoom_.reset();
  }
}

// The attendee's leave goes through the service; the host's quit and its
// disappearance end the waiting room at once.
TEST_F(WaitRoomLinkTest, LeavingEndsTheWaitingRoomAndTellsTheHost) {
  // Each way out that is not decided by a pushed command, with whether the service hears of it and
  // the exit code to be found in the log.
  struct Row {
    const char* proves;
    std::function<void()> trigger;
    bool toldTheService;
    int code;
  };
  const Row rows[] = {
      {"the host asks to quit", [this] { host_->call("POST", "send", {{"command", "Quit_Meeting"}}); }, false, 1},
      {"the attendee closes the window and confirms",
       [this] {
         waitRoom_->window()->close();
         ASSERT_NE(waitRoom_->leaveSheet(), nullptr);
         waitRoom_->leaveSheet()->onActConfirm();
       },
       true, 0},
      {"the host is gone",
       [this] {
         // The process disappears from the list before its connection breaks, so when the link
         // looks for the host after the loss, it is already gone.
         hostRunning_ = false;
         host_->kill();
       },
       false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // A killed host leaves host_ empty. Its replacement listens on a port of its own, so the
    // address has to be set again before the next waiting room connects.
    if (!host_) {
      host_ = testsupport::ReferenceServer::start("host_link_peer.py");
      QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(host_->port()));
    }
    hostRunning_ = true;
    server_->reset();
    outcomes_.clear();
    showWaitingRoom();
    if (HasFatalFailure()) return;
    // Noted once the waiting room is up, so that a closing line of the previous row cannot satisfy
    // the search.
    const size_t logBefore = flowLogText().size();
    row.trigger();
    ASSERT_TRUE(waitUntil([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<bool>{false});
    EXPECT_NE(flowLogText().find("releaseSourceAndClose: " + std::to_string(row.code) + " (", logBefore),
              std::string::npos);
    const json leaves = serviceCommands("QUIT_WAITING_ROOM");
    // Only the attendee's own leave is sent to the service. The host's quit and its disappearance
    // close the window with kExitRemoved without a QUIT_WAITING_ROOM.
    if (row.toldTheService) {
      ASSERT_EQ(leaves.size(), 1u);
      EXPECT_EQ(leaves[0]["data"], json({{"type", "1"}, {"reason", "离开等候室"}}));
    } else {
      EXPECT_TRUE(leaves.empty());
    }
    // The host is told even when it asked for the quit itself. A killed host cannot be queried any
    // more, so its peer is dropped instead.
    if (hostRunning_) {
      EXPECT_EQ(hostNotices("Notify_Quit_Meeting").size(), 1u);
    } else {
      host_.reset();
    }
    // The controller goes and the main queue is drained before the host's record is cleared, so
    // nothing of this row is left for the next one to count.
    waitRoom_.reset();
    platform::dispatch::runMainQueueUntilIdle();
    if (host_) host_->call("POST", "reset");
  }
}

}  // namespace
