#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/meeting_service_test_fixture.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHostAddress>
#include <QScreen>
#include <QTcpServer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace {

using nlohmann::json;
using testsupport::flowLogText;
using testsupport::occurrences;
using testsupport::waitUntil;

// A loopback address nothing listens on, so the waiting room's host link
// stays away from the host's real port.
std::string closedHostUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const std::string url = "ws://localhost:" + std::to_string(probe.serverPort());
  probe.close();
  return url;
}

constexpr const char* kDisconnectLine = "[mac-websocket] 主动断开";

class WaitRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvPreMeetingSocketMgr::setHostUrlForTesting(closedHostUrl());
  }
  void TearDown() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    platform::dispatch::runMainQueueUntilIdle();
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }
};

TEST_F(WaitRoomTest, ShowingStoresTheControllerAndOpensTheWindow) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  EXPECT_EQ(waitRoom->window(), nullptr);
  waitRoom->showWaitRoomView();

  EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), waitRoom);
  QWidget* window = waitRoom->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  EXPECT_EQ(window->minimumSize(), QSize(QvIMWaitRoomRootViewCtrl::kWidth, QvIMWaitRoomRootViewCtrl::kHeight));
  EXPECT_EQ(window->geometry().center(), QGuiApplication::screens().first()->availableGeometry().center());
  EXPECT_EQ(waitRoom->view()->window(), window);

  window->close();
  EXPECT_TRUE(window->isVisible()) << "the window never closes by itself";
}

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
    std::weak_ptr<QvIMWaitRoomRootViewCtrl> watched;
    {
      auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
      waitRoom->setFinishWaitBlock([&](bool admitted) { outcomes.push_back(admitted); });
      waitRoom->showWaitRoomView();
      watched = waitRoom;
    }
    const size_t disconnectsBefore = occurrences(flowLogText(), kDisconnectLine);
    // Only the configuration holds it now; closing must survive losing that.
    watched.lock()->releaseSourceAndClose(row.code);
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr) << row.proves;
    // Other than an admission, the host is told first: the handler follows its notice.
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); })) << row.proves;
    EXPECT_EQ(outcomes, std::vector<bool>{row.admitted}) << row.proves;
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); })) << row.proves << ": nothing keeps the closed waiting room";
    EXPECT_EQ(occurrences(flowLogText(), kDisconnectLine), disconnectsBefore + 1)
        << row.proves << ": the socket is let go once";
  }
}

TEST_F(WaitRoomTest, ClosingTheWindowWithoutAnOpenSocketLeavesAtOnce) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  std::vector<bool> outcomes;
  waitRoom->setFinishWaitBlock([&](bool admitted) { outcomes.push_back(admitted); });
  waitRoom->showWaitRoomView();  // no meeting address: the socket never opens
  waitRoom->window()->close();
  ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_FALSE(waitRoom->window()->isVisible());
  EXPECT_TRUE(waitRoom->qvimSocketShouldStopReconnect()) << "an ended waiting room repairs no socket";
}

TEST_F(WaitRoomTest, IgnoreNextBlocksLaterCloses) {
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  int calls = 0;
  waitRoom->setFinishWaitBlock([&](bool) { ++calls; });
  waitRoom->showWaitRoomView();
  waitRoom->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitAdmitted);
  waitRoom->setIgnoreNext(true);
  waitRoom->releaseSourceAndClose(QvIMWaitRoomRootViewCtrl::kExitRemoved);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(waitRoom->window()->isVisible());
}

}  // namespace

namespace {

constexpr const char* kOwnExe = "/opt/host/Resources/corandel/Meeting/linux/bin/Corandel";
constexpr const char* kHostExe = "/opt/host/host-app";
constexpr const char* kMe = "acc-1";

// The waiting room against the reference meeting service and a host peer.
class WaitRoomLinkTest : public testsupport::MeetingServiceTest {
 protected:
  void SetUp() override {
    MeetingServiceTest::SetUp();
    if (HasFatalFailure()) return;
    QvMeetingSdkConfig::shared().setAccountId(kMe);
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    host_ = testsupport::ReferenceServer::start("host_link_peer.py");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(host_->port()));
    QvPreSocketObj::setOwnExecutableForTesting(kOwnExe);
    QvPreSocketObj::setProcessListForTesting([this] {
      QvPreSocketObj::ProcessList list{{1, "/sbin/init"}};
      if (hostRunning_) list.emplace_back(4242, kHostExe);
      return list;
    });
  }
  void TearDown() override {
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
    ASSERT_TRUE(waitUntil([&] {
      const auto& link = waitRoom_->preMeetingSocketMgr()->wsObj();
      return link->connectionState() == QvPreSocketObj::kReadyOpen && link->preModuleProcessId() == 4242;
    })) << "the host link is open and knows its host";
  }

  json serviceSockets() { return server_->call("GET", "ws/connections"); }
  json hostNotices(const std::string& command) {
    json found = json::array();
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
  std::atomic<bool> hostRunning_{true};
};

TEST_F(WaitRoomLinkTest, ConnectsAsAWaitingAttendeeWithItsOwnHostLink) {
  showWaitingRoom();
  const json sockets = serviceSockets();
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(sockets[0]["raw_path"].get<std::string>().ends_with("&joinWaitingRoom=true")) << sockets[0]["raw_path"];
  EXPECT_TRUE(sockets[0]["violations"].empty()) << sockets[0]["violations"].dump();
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().meetingSocket(), waitRoom_->meetingSocket());
  EXPECT_EQ(host_->call("GET", "connections").size(), 1u);
}

// What the service pushes while the attendee waits, and how the waiting room ends.
TEST_F(WaitRoomLinkTest, PushedCommandsEndTheWaitingRoom) {
  struct Row {
    const char* proves;
    std::vector<json> pushed;
    bool admitted;
  };
  const json other = "acc-someone-else";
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
      {"the meeting ended", {{{"command", "NTY_END_MEETING_TIP"}, {"data", json::object()}}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    server_->reset();
    host_->call("POST", "reset");
    outcomes_.clear();
    showWaitingRoom();
    if (HasFatalFailure()) return;
    for (const json& message : row.pushed) server_->call("POST", "ws/push", {{"message", message}});
    ASSERT_TRUE(waitUntil([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<bool>{row.admitted});
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr);
    EXPECT_FALSE(waitRoom_->window()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return serviceSockets()[0]["open"] == false; })) << "the meeting socket was let go";
    const json notices = hostNotices("Notify_Quit_Meeting");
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

// Leaving on the attendee's or the host's wish goes through the service;
// a host that went away ends the waiting room without it.
TEST_F(WaitRoomLinkTest, LeavingEndsTheWaitingRoomAndTellsTheHost) {
  struct Row {
    const char* proves;
    std::function<void()> trigger;
    bool toldTheService;
  };
  const Row rows[] = {
      {"the host asks to quit", [this] { host_->call("POST", "send", {{"command", "Quit_Meeting"}}); }, true},
      {"the attendee closes the window", [this] { waitRoom_->window()->close(); }, true},
      {"the host is gone",
       [this] {
         hostRunning_ = false;
         host_->kill();
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    if (!host_) {
      host_ = testsupport::ReferenceServer::start("host_link_peer.py");
      QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(host_->port()));
    }
    hostRunning_ = true;
    server_->reset();
    outcomes_.clear();
    showWaitingRoom();
    if (HasFatalFailure()) return;
    row.trigger();
    ASSERT_TRUE(waitUntil([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<bool>{false});
    const json leaves = serviceCommands("QUIT_WAITING_ROOM");
    if (row.toldTheService) {
      ASSERT_EQ(leaves.size(), 1u);
      EXPECT_EQ(leaves[0]["data"], json({{"type", QvIMWaitRoomRootViewCtrl::kLeaveType},
                                         {"reason", QvIMWaitRoomRootViewCtrl::kLeaveReason}}));
      EXPECT_EQ(hostNotices("Notify_Quit_Meeting").size(), 1u);
    } else {
      EXPECT_TRUE(leaves.empty());
      host_.reset();
    }
    waitRoom_.reset();
    platform::dispatch::runMainQueueUntilIdle();
    if (host_) host_->call("POST", "reset");
  }
}

}  // namespace
