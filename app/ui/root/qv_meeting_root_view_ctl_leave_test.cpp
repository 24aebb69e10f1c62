#include "app/ui/root/qv_meeting_root_view_ctl_rtc_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "platform/foundation/notification_center.h"

#include <chrono>

namespace root_rtc_test {
namespace {

using namespace std::chrono_literals;
using testsupport::FlowLogSince;
using testsupport::waitUntil;

using RootLeaveTest = RootRtcTest;

// What the meeting service got: the OVER commands' types.
std::vector<std::string> overTypes(const RtcRoot& root) {
  std::vector<std::string> types;
  for (const json& m : root.sent("OVER")) types.push_back(m["data"].value("type", ""));
  return types;
}

TEST_F(RootLeaveTest, LeavingOrEndingSendsOnlyTheFirstCommandAndTheExitFollowsThreeSecondsLater) {
  struct Row {
    const char* proves;
    bool endFirst;
    const char* type;
    const char* firstLog;
  };
  const Row rows[] = {
      {"leave, then end: one OVER of type 2", false, "2", "[mac-rtc] leaveMeetingForce: 处理开始 >>>"},
      {"end, then leave: one OVER of type 1", true, "1", "[mac-rtc] endMeeting 处理开始 >>>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    TearDown();
    manager_ = QvMeetingManager::createForTesting();
    cloud_.clearCalls();
    kills_ = 0;
    SetUp();
    enter();
    root()->setupHeaderView();
    root()->headerView()->startTimer();
    FlowLogSince log;
    if (row.endFirst) {
      root()->endMeeting();
      root()->leaveMeetingForce(false);
    } else {
      root()->leaveMeetingForce(false);
      root()->endMeeting();
    }
    EXPECT_TRUE(root()->link->sent.empty()) << "both post their body to the main queue";
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(overTypes(*root()), (std::vector<std::string>{row.type}));
    EXPECT_TRUE(manager_->ignoreCmds());
    EXPECT_TRUE(root()->socketCommandMgr()->ignoreMessages()) << "the meeting's commands are no longer handled";
    EXPECT_EQ(cloud_.calls("exitRoom").size(), 1u);
    EXPECT_FALSE(root()->headerView()->isTimerRunning()) << "the meeting's side parts close at once";
    ASSERT_TRUE(waitUntil([&] { return log.has("处理完成 <<<"); }));
    const std::string text = log.text();
    EXPECT_EQ(testsupport::occurrences(text, "处理开始 >>>"), 2u) << "the second call only writes its start";
    EXPECT_EQ(testsupport::occurrences(text, "处理完成 <<<"), 1u);
    EXPECT_EQ(text.find(row.firstLog) < text.find(row.endFirst ? "leaveMeetingForce:" : "endMeeting"), true);

    advance(2900ms);
    EXPECT_FALSE(root()->isExitingRoom());
    advance(100ms);
    EXPECT_TRUE(root()->isExitingRoom()) << "the exit handling runs without the room's event";
    ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
    const json quit = hostGot("Notify_Quit_Meeting")[0]["data"];
    EXPECT_EQ(quit["isOver"], false);
    EXPECT_EQ(quit["errorCode"], 0);
    EXPECT_EQ(quit["errorDesc"], "");
    advance(3s);
    EXPECT_EQ(kills_, 1) << "the process ends after the clean-up";
  }
}

TEST_F(RootLeaveTest, TheDelayedExitDoesNothingWhenTheRoomsExitEventCameFirst) {
  enter();
  root()->leaveMeetingForce(false);
  dispatch::runMainQueueUntilIdle();
  // The room's event: the meeting was ended by the host, and the local user is an attendee.
  advance(1s);
  root()->onRtcExitRoom(QvMeetingRootViewCtl::kExitRoomDissolved);
  advance(2s);
  EXPECT_EQ(root()->count("hideSubtitleWindow"), 1);
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(kills_, 0);
  EXPECT_TRUE(hostGot("Notify_Quit_Meeting").empty()) << "the delayed exit would have cleaned up at once";
  advance(2s);
  ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
  advance(3s);
  EXPECT_EQ(kills_, 1);
}

// A stuck leave may be tried again (only the leaving flag is cleared for
// that); the exit handling that already ran does not run a second time.
TEST_F(RootLeaveTest, ALeaveTriedAgainReachesTheLeavePathButTheExitHandlingRunsOnce) {
  enter();
  root()->leaveMeetingForce(false);
  dispatch::runMainQueueUntilIdle();
  advance(3s);
  ASSERT_TRUE(root()->isExitingRoom());
  ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));

  root()->setIsLeavingMeeting(false);
  root()->leaveMeetingForce(false);
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(overTypes(*root()), (std::vector<std::string>{"2", "2"})) << "the second try reaches the leave path";
  EXPECT_EQ(cloud_.calls("exitRoom").size(), 2u);
  advance(3s);
  advance(3s);
  EXPECT_EQ(kills_, 1);
  EXPECT_EQ(hostGot("Notify_Quit_Meeting").size(), 1u) << "no second clean-up";
}

TEST_F(RootLeaveTest, EndingCleansUpThreeSecondsLaterEvenWhenTheRoomsExitEventCameFirst) {
  enter();
  root()->endMeeting();
  dispatch::runMainQueueUntilIdle();
  // The room's event for an attendee waits 4 s on its toast; the end does not.
  advance(1s);
  root()->onRtcExitRoom(QvMeetingRootViewCtl::kExitRoomDissolved);
  advance(1900ms);
  EXPECT_TRUE(hostGot("Notify_Quit_Meeting").empty());
  advance(100ms);
  ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
  advance(3s);
  EXPECT_EQ(kills_, 1);
  EXPECT_EQ(hostGot("Notify_Quit_Meeting").size(), 1u) << "the toast's clean-up is not repeated";
}

TEST_F(RootLeaveTest, TheDelayedExitKeepsTheControllerAliveUntilItHasRun) {
  enter();
  std::weak_ptr<const void> held;
  {
    const auto strong = root()->shared_from_this();
    held = strong;
  }
  root()->leaveMeetingForce(false);
  dispatch::runMainQueueUntilIdle();
  // The meeting window goes away before the exit handling has run.
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  windowCtl_.reset();
  dispatch::runMainQueueUntilIdle();
  EXPECT_FALSE(held.expired()) << "the delayed exit holds the controller";
  advance(3s);
  advance(3s);
  EXPECT_EQ(kills_, 1) << "the exit handling ran and ended the process";
}

TEST_F(RootLeaveTest, ARemovalOrAnEndedMeetingWaitsOnItsToastForAttendeesOnly) {
  struct Row {
    const char* proves;
    int32_t reason;
    uint64_t role;
    const char* toast;  // none: at once
    size_t leaveCommands;
  };
  const Row rows[] = {
      {"ended, host: at once", QvMeetingRootViewCtl::kExitRoomDissolved, QvMUserModel::kRoleHost, nullptr, 0},
      {"ended, attendee: toast, leave 4 s later", QvMeetingRootViewCtl::kExitRoomDissolved, 0, "主持人已结束本次会议", 1},
      {"removed, host too: toast, leave 4 s later", QvMeetingRootViewCtl::kExitRemoved, QvMUserModel::kRoleHost,
       "您已被主持人移出当前会议", 1},
      {"logged in elsewhere: at once", QvMeetingRootViewCtl::kExitLoggedInElsewhere, 0, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    TearDown();
    manager_ = QvMeetingManager::createForTesting();
    kills_ = 0;
    SetUp();
    enter();
    root()->setupHeaderView();
    root()->headerView()->startTimer();
    QvMeetingManager::shared().myself()->setRole(row.role);
    root()->onRtcExitRoom(row.reason);
    root()->onRtcExitRoom(row.reason);
    platform::foundation::NotificationCenter::defaultCenter().post(QvMeetingManager::kMediaDeviceChangeNotification);
    EXPECT_EQ(root()->count("onMediaDeviceChange"), 0) << "the exit stops observing";
    EXPECT_EQ(root()->headerView()->isTimerRunning(), row.toast != nullptr) << "the clock stops with the leaving";
    dispatch::runMainQueueUntilIdle();
    if (row.toast) {
      EXPECT_EQ(toastsSaying(row.toast), 1) << "a second exit call does nothing";
      EXPECT_EQ(root()->count("hideSubtitleWindow"), 1);
      advance(3900ms);
      EXPECT_TRUE(root()->sent("OVER").empty());
      EXPECT_TRUE(hostGot("Notify_Quit_Meeting").empty());
      advance(100ms);
      EXPECT_FALSE(root()->headerView()->isTimerRunning());
    }
    EXPECT_EQ(root()->sent("OVER").size(), row.leaveCommands);
    ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
    advance(3s);
    EXPECT_EQ(kills_, 1);
  }
}

TEST_F(RootLeaveTest, ATakenSeatIsReportedWithItsCodeAndText) {
  struct Row {
    const char* proves;
    bool taken;
    std::string info;
    int64_t code;
    const char* desc;
  };
  const Row rows[] = {
      {"taken with a text", true, "您的账号已在其他设备入会", 200005, "您的账号已在其他设备入会"},
      {"taken with a null text", true, "(null)", 0, ""},
      {"not taken", false, "ignored", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    peer_->call("POST", "reset");
    FlowLogSince log;
    root()->setExitByForceOccupy(row.taken);
    root()->setForceOccupyInfo(row.info);
    root()->onRtcCleaningStateComplete();
    ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
    const json data = hostGot("Notify_Quit_Meeting")[0]["data"];
    EXPECT_EQ(data["isOver"], false);
    EXPECT_EQ(data["errorCode"], row.code);
    EXPECT_EQ(data["errorDesc"], row.desc);
    ASSERT_TRUE(waitUntil([&] { return log.has("onRtcCleaningStateComplete 结束"); }));
    EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-mervo] rootctrl onRtcCleaningStateComplete 开始",
                             "[mac-rtc][mac-mervo] rootctrl onRtcCleaningStateComplete 结束"}));
  }
}

TEST_F(RootLeaveTest, TheHostsQuitAndTheCloseButtonLeaveTheMeeting) {
  struct Row {
    const char* proves;
    bool close;
    bool entered;
  };
  const Row rows[] = {
      {"the host's quit request", false, true},
      {"the window's close button", true, true},
      {"the close button while the entry fails: the host is still told", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    TearDown();
    manager_ = QvMeetingManager::createForTesting();
    kills_ = 0;
    SetUp();
    if (row.entered) {
      enter();
    } else {
      root()->onRtcEnterRoom(-1);
      ASSERT_NE(root()->mervoEnterFailedAlert(), nullptr);
    }
    cloud_.clearCalls();
    if (row.close) {
      root()->onMeetingWindowDidPressClose();
      // In the meeting the close button asks as the exit button does.
      if (row.entered) {
        ASSERT_NE(root()->crtSheetStyleVc(), nullptr);
        root()->crtSheetStyleVc()->onActConfirm();
      }
    } else {
      ASSERT_EQ(peer_->call("POST", "send", {{"command", "Quit_Meeting"}}).value("ok", false), true);
      ASSERT_TRUE(waitUntil([this] {
        dispatch::runMainQueueUntilIdle();
        return !root()->sent("OVER").empty();
      }));
    }
    dispatch::runMainQueueUntilIdle();
    // Without an entry there is no meeting socket to tell.
    EXPECT_EQ(overTypes(*root()), row.entered ? std::vector<std::string>{"2"} : std::vector<std::string>{});
    EXPECT_EQ(cloud_.calls("exitRoom").size(), 1u) << "the RTC room is left";
    advance(3s);
    ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
    advance(3s);
    EXPECT_EQ(kills_, 1);
  }
}

TEST_F(RootLeaveTest, LeavingClosesTheOpenSheetsAndStopsTheMeetingClock) {
  enter();
  root()->setupHeaderView();
  std::vector<std::shared_ptr<QvIMSheetStyleVC>> sheets;
  for (int i = 0; i < 3; ++i) {
    sheets.push_back(QvIMSheetStyleVC::create(QStringLiteral("提示"), QString(), QStringLiteral("取消"),
                                              QStringLiteral("确定"), {}));
    sheets.back()->presentOnVc(root()->shared_from_this());
  }
  root()->setCrtSheetStyleVc(sheets[0]);
  root()->setLockMeetStyleVc(sheets[1]);
  root()->setLockInviteVc(sheets[2]);
  ASSERT_EQ(root()->presentedViewControllers().size(), 3u);
  root()->dismissOtherAlert();
  dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(root()->presentedViewControllers().empty());

  root()->headerView()->startTimer();
  root()->cleanSubModule();
  EXPECT_FALSE(root()->headerView()->isTimerRunning()) << "the meeting clock stopped";
}

}  // namespace
}  // namespace root_rtc_test
