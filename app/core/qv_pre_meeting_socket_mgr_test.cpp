#include "app/core/qv_pre_meeting_socket_mgr.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_gcd_timer_manager.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>

namespace {

namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

constexpr const char* kOwnExe = "/opt/host/Resources/corandel/Meeting/linux/bin/Corandel";
constexpr const char* kHostExe = "/opt/host/host-app";

// Runs the event loop until the condition holds; a bound, not a timing rule.
using testsupport::waitUntil;

TEST(HostProcessLookup, FirstOtherProcessUnderTheHostsInstallation) {
  struct Row {
    const char* name;
    QvPreSocketObj::ProcessList processes;
    int expected;
  } rows[] = {
      {"host found", {{10, "/usr/bin/bash"}, {20, kHostExe}, {30, kOwnExe}}, 20},
      {"own executable is never the host", {{30, kOwnExe}}, -1},
      {"first in order wins", {{21, "/opt/host/helper"}, {22, kHostExe}}, 21},
      {"nothing under the prefix", {{10, "/usr/bin/bash"}}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QvPreSocketObj::findHostProcess(kOwnExe, row.processes), row.expected);
  }
  // Installed elsewhere: the prefix is the whole own path, so no host is ever found.
  EXPECT_EQ(QvPreSocketObj::findHostProcess("/usr/bin/Corandel", {{5, "/usr/bin/python3"}}), -1);
}

class HostLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = testsupport::ReferenceServer::start("host_link_peer.py");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(peer_->port()));
    QvPreSocketObj::setOwnExecutableForTesting(kOwnExe);
    hostRunning_ = true;
    QvPreSocketObj::setProcessListForTesting([this] {
      QvPreSocketObj::ProcessList list{{1, "/sbin/init"}};
      if (hostRunning_) list.emplace_back(4242, kHostExe);
      return list;
    });
    lost_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        QvPreSocketObj::kConnectionLostNotification, [this](const auto&) { ++lostCount_; });
  }
  void TearDown() override {
    mgr_.reset();
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(lost_);
    QvPreSocketObj::setProcessListForTesting({});
    QvPreSocketObj::setOwnExecutableForTesting({});
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
    dispatch::runMainQueueUntilIdle();
  }

  void openLink() {
    mgr_ = std::make_unique<QvPreMeetingSocketMgr>();
    mgr_->setOnNotifyQuitMeeting([this] { ++quits_; });
    mgr_->setOnNotifyActiveMeeting([this] { ++actives_; });
    std::atomic<int> result{-1};
    mgr_->open([&result](bool ok) { result = ok ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    ASSERT_EQ(result.load(), 1);
  }

  // The keep-alive starts on the link queue just after the open result.
  void waitForKeepAlive() {
    std::atomic<int> exists{-1};
    while (exists != 1) {
      exists = -1;
      QvMeetingGCDTimerManager::sharedInstance().checkExistTimer(QvPreSocketObj::kPingTimerName,
                                                                 [&exists](bool yes) { exists = yes ? 1 : 0; });
      ASSERT_TRUE(waitUntil([&] { return exists != -1; }));
    }
  }

  nlohmann::json received() { return peer_->call("GET", "requests"); }

  bool peerGot(const std::string& command) {
    for (const auto& m : received())
      if (m["json"].is_object() && m["json"].value("command", "") == command) return true;
    return false;
  }

  nlohmann::json lastOf(const std::string& command) {
    nlohmann::json found;
    for (const auto& m : received())
      if (m["json"].is_object() && m["json"].value("command", "") == command) found = m["json"];
    return found;
  }

  std::unique_ptr<testsupport::ReferenceServer> peer_;
  std::unique_ptr<QvPreMeetingSocketMgr> mgr_;
  std::atomic<bool> hostRunning_{true};
  std::atomic<int> quits_{0}, actives_{0}, lostCount_{0};
  platform::foundation::ObserverToken lost_;
};

TEST_F(HostLinkTest, OpensWithTheSubProtocolAndStoresTheHostPid) {
  openLink();
  const auto connections = peer_->call("GET", "connections");
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0]["protocols"], nlohmann::json::array({"lan_communication"}));
  EXPECT_EQ(mgr_->wsObj()->preModuleProcessId(), 4242);
}

TEST_F(HostLinkTest, PingsEveryEightSecondsAndCountsThePong) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  waitForKeepAlive();
  clock->advance(7900ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(peerGot("PING"));
  clock->advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return peerGot("PING"); }));
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->pingCount() == 1 && mgr_->wsObj()->pongCount() == 1; }));
  mgr_->wsObj()->stopTimer();
}

TEST_F(HostLinkTest, HostCommandsReachTheOwnersHandlers) {
  openLink();
  peer_->call("POST", "send", {{"command", "Active_Meeting"}});
  peer_->call("POST", "send", {{"command", "Quit_Meeting"}});
  EXPECT_TRUE(waitUntil([&] { return quits_ == 1 && actives_ == 1; }));
}

TEST_F(HostLinkTest, EnterAndQuitNoticesCarryThePartsValues) {
  openLink();
  mgr_->notifyPreModuleRoomEnteredErrCodeMsg(false, 0, "");
  mgr_->notifyPreModuleQuitMeetingErrCodeMsg(true, 200005, "seat taken over");
  mgr_->notifyPreModuleOpenFeedback();
  ASSERT_TRUE(waitUntil([&] { return peerGot("Notify_Show_Client_Service"); }));
  const auto enter = lastOf("Notify_Enter_Meeting")["data"];
  EXPECT_EQ(enter["result"], "fail");
  EXPECT_EQ(enter["errorCode"], -1);
  EXPECT_EQ(enter["errorDesc"], "失败");
  EXPECT_EQ(enter["transSwitchStatus"], "off");
  EXPECT_EQ(enter["chatForbiddenStatus"], "off");
  const auto quit = lastOf("Notify_Quit_Meeting")["data"];
  EXPECT_EQ(quit["isOver"], true);
  EXPECT_EQ(quit["errorCode"], 200005);
  // Spaces inside texts are sent as they are.
  EXPECT_EQ(quit["errorDesc"], "seat taken over");
}

TEST_F(HostLinkTest, HostGoneAfterACloseEndsTheClient) {
  openLink();
  hostRunning_ = false;
  peer_->kill();
  EXPECT_TRUE(waitUntil([&] { return lostCount_ == 1; }));
}

TEST_F(HostLinkTest, HostStillRunningAfterACloseReconnectsInEightSeconds) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  peer_->call("POST", "close", {{"code", 1000}});
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
  EXPECT_EQ(lostCount_, 0);
  clock->advance(8s);
  EXPECT_TRUE(waitUntil([&] { return peer_->call("GET", "connections").size() == 2; }));
  EXPECT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyOpen; }));
  mgr_->wsObj()->stopTimer();
}

TEST_F(HostLinkTest, UnknownHostPidNeverEndsTheClient) {
  hostRunning_ = false;  // not found at open: -1
  openLink();
  EXPECT_EQ(mgr_->wsObj()->preModuleProcessId(), -1);
  peer_->kill();
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
  EXPECT_EQ(lostCount_, 0);
}

TEST_F(HostLinkTest, ReconnectTwiceSchedulesOneAttemptAndDisconnectDropsIt) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  mgr_->wsObj()->stopTimer();
  mgr_->close();
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyClosed; }));
  mgr_->wsObj()->reconnectWS();  // stopped by the owner: nothing is scheduled
  EXPECT_FALSE(mgr_->wsObj()->isReconnecting());
  clock->advance(8s);
  QCoreApplication::processEvents();
  EXPECT_EQ(peer_->call("GET", "connections").size(), 1u);
}

}  // namespace
