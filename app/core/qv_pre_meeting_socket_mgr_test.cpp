/*
 * Tests the client's WebSocket link to its host application, along with two static helpers that
 * find the host process and parse the virtual-camera setting. The link tests go through
 * QvPreMeetingSocketMgr to a local peer, with static hooks replacing the host address and the
 * process list. Most link work runs on the link's own serial queue, while socket events and test
 * code run on the main thread, so tests wait for a condition or drain that queue before they
 * check. Time-dependent tests install a manual clock before the link opens and then move it in
 * steps around the 8 s interval.
 */
#include "app/core/qv_pre_meeting_socket_mgr.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_gcd_timer_manager.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/loopback_text_peer.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

constexpr const char* kOwnExe = "/opt/host/Resources/corandel/Meeting/linux/bin/Corandel";
constexpr const char* kHostExe = "/opt/host/host-app";

// Runs the event loop until the condition holds; a bound, not a timing rule.
using testsupport::waitUntil;

TEST(HostProcessLookup, FirstOtherProcessUnderTheHostsInstallation) {
  // The third row shows that the match goes by location, not file name: pid 21 is a helper, yet it
  // wins over the real host 22 because it lies under /opt/host and comes first.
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

// The virtual-camera setting: one camera per entry, a bad entry dropped
// without taking the others with it.
TEST(VirtualCameraSetting, EveryWellFormedEntryIsACameraAndTheOthersAreRejected) {
  using Entry = QvPreMeetingSocketMgr::VirtualCameraEntry;
  // An entry is WIDTHxHEIGHT:PATH, split at its first colon, so "320x240:/tmp/c:d.nv12" gives 320,
  // 240 and "/tmp/c:d.nv12". A zero or signed size, a space inside a number, or a missing path
  // puts the entry, unchanged, into the rejected list.
  struct Row {
    const char* name;
    const char* setting;
    std::vector<Entry> cameras;
    std::vector<std::string> rejected;
  } rows[] = {
      {"one camera", "1280x720:/tmp/a.nv12", {{1280, 720, "/tmp/a.nv12"}}, {}},
      {"two cameras in order",
       "1280x720:/tmp/a.nv12;640x480:/tmp/b.nv12",
       {{1280, 720, "/tmp/a.nv12"}, {640, 480, "/tmp/b.nv12"}},
       {}},
      {"a colon inside the path stays in it", "320x240:/tmp/c:d.nv12", {{320, 240, "/tmp/c:d.nv12"}}, {}},
      {"a bad entry between good ones",
       "1280x720:/tmp/a.nv12;0x720:/tmp/z.nv12;640x480:/tmp/b.nv12",
       {{1280, 720, "/tmp/a.nv12"}, {640, 480, "/tmp/b.nv12"}},
       {"0x720:/tmp/z.nv12"}},
      {"malformed entries",
       "1280:/tmp/a;x720:/tmp/a;-2x4:/tmp/a;12x 4:/tmp/a;12x4:;12x4",
       {},
       {"1280:/tmp/a", "x720:/tmp/a", "-2x4:/tmp/a", "12x 4:/tmp/a", "12x4:", "12x4"}},
      {"empty entries are no entries", ";1280x720:/tmp/a.nv12;", {{1280, 720, "/tmp/a.nv12"}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> rejected;
    const std::vector<Entry> cameras = QvPreMeetingSocketMgr::virtualCamerasOf(row.setting, &rejected);
    // Must be fatal: the loop below indexes the expected cameras by the size of the actual list
    // and would run past the end if the sizes differed.
    ASSERT_EQ(cameras.size(), row.cameras.size());
    for (size_t i = 0; i < cameras.size(); ++i) {
      EXPECT_EQ(cameras[i].width, row.cameras[i].width);
      EXPECT_EQ(cameras[i].height, row.cameras[i].height);
      EXPECT_EQ(cameras[i].path, row.cameras[i].path);
    }
    EXPECT_EQ(rejected, row.rejected);
  }
}

// Any local process can reach the host link's port and send any JSON. A
// "command" that is no text (numbers, booleans and null have become texts in
// the null filter by then) is no command: the message is dropped, the link
// stays up and takes the next command.
TEST(HostLinkMessages, ACommandThatIsNoTextIsIgnoredAndTheLinkStaysUp) {
  struct Row {
    const char* proves;
    const char* text;
  };
  const Row rows[] = {
      {"the fuzzer's object command", R"({"command":{"token":"t","list":[1,2.5,null,true]}})"},
      {"an empty object", R"({"command":{}})"},
      {"an array naming a host command", R"({"command":["Quit_Meeting"]})"},
      {"an empty array, with data", R"({"command":[],"data":{"a":1}})"},
      {"a number", R"({"command":7})"},
      {"a floating number", R"({"command":-2.5e3})"},
      {"null", R"({"command":null})"},
      {"a boolean", R"({"command":true})"},
  };
  testsupport::LoopbackTextPeer peer;
  QvPreMeetingSocketMgr::setHostUrlForTesting(peer.url());
  // An empty list keeps the lookup away from the machine's real processes, so the outcome doesn't
  // depend on what runs there.
  QvPreSocketObj::setProcessListForTesting([] { return QvPreSocketObj::ProcessList{}; });
  // Declared outside the block so that they outlive the manager, whose handlers hold references to
  // them.
  std::atomic<int> actives{0}, quits{0};
  {
    QvPreMeetingSocketMgr mgr;
    mgr.setOnNotifyActiveMeeting([&actives] { ++actives; });
    mgr.setOnNotifyQuitMeeting([&quits] { ++quits; });
    mgr.open([](bool) {});
    ASSERT_TRUE(peer.waitForClient());
    // The link's queue is serial, so an empty task run with sync returns once the work queued
    // before it is done. The lambda refers to mgr and may be called only inside this block.
    const auto drained = [&mgr] { mgr.wsObj()->serialQueue()->sync([] {}); };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.proves);
      // Taken anew for each row, because the valid command at the end of a row adds one: the first
      // row goes from 0 to 1, the eighth from 7 to 8.
      const int before = actives.load();
      ASSERT_TRUE(peer.deliver(QString::fromUtf8(row.text), drained));
      drained();
      EXPECT_EQ(actives.load(), before);
      // The link answers the next command.
      ASSERT_TRUE(peer.deliver(QStringLiteral(R"({"command":"Active_Meeting"})"), drained));
      drained();
      EXPECT_EQ(actives.load(), before + 1);
      EXPECT_EQ(mgr.wsObj()->connectionState(), QvPreSocketObj::kReadyOpen);
    }
    // One row carries the text Quit_Meeting inside an array; a parser that unwrapped arrays would
    // be caught here.
    EXPECT_EQ(quits.load(), 0);
    mgr.close();
    drained();
  }
  // The hooks are static and outlive this test, so they are cleared for the tests that follow.
  QvPreSocketObj::setProcessListForTesting({});
  QvPreMeetingSocketMgr::setHostUrlForTesting({});
  dispatch::runMainQueueUntilIdle();
}

// Runs a manager against a reference server and controls what the link believes about the host:
// hostRunning_ decides whether the process list contains it. Handlers and observers only count,
// and the tests compare the counts.
class HostLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = testsupport::ReferenceServer::start("host_link_peer.py");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(peer_->port()));
    QvPreSocketObj::setOwnExecutableForTesting(kOwnExe);
    hostRunning_ = true;
    // Called at each host lookup, on the link's queue. It notes the queue it runs on and reads
    // hostRunning_ afresh, so a test can make the host vanish between two lookups by changing the
    // flag.
    QvPreSocketObj::setProcessListForTesting([this] {
      {
        std::lock_guard<std::mutex> lock(lookupMutex_);
        lookupQueues_.push_back(dispatch::currentQueueLabel());
      }
      QvPreSocketObj::ProcessList list{{1, "/sbin/init"}};
      if (hostRunning_) list.emplace_back(4242, kHostExe);
      return list;
    });
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    lost_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        QvPreSocketObj::kConnectionLostNotification, [this](const auto&) { ++lostCount_; });
  }
  void TearDown() override {
    // Comes first because the process list hook and the lost-connection observer use this fixture;
    // queued link work must run out while both are still in place.
    endLink();
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(lost_);
    QvPreSocketObj::setProcessListForTesting({});
    QvPreSocketObj::setOwnExecutableForTesting({});
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
    dispatch::runMainQueueUntilIdle();
  }

  // Ends the manager and lets the work its link still has queued run out. The
  // open state comes from the socket on the main thread, before the link's own
  // open work (a host lookup, the keep-alive) has run on its queue; without the
  // wait that lookup lands in the next row's counts, or reaches a fixture that
  // is gone.
  void endLink() {
    // Makes a second call harmless: the repair test ends the link after each row, and TearDown
    // calls this again.
    if (!mgr_) return;
    // The copy keeps the queue alive after the manager that leads to it is destroyed.
    const std::shared_ptr<dispatch::Queue> queue = mgr_->wsObj()->serialQueue();
    mgr_.reset();  // detaches the socket at once: no later report reaches the queue
    queue->sync([] {});
  }

  void openLink() {
    mgr_ = std::make_unique<QvPreMeetingSocketMgr>();
    mgr_->setOnNotifyQuitMeeting([this] { ++quits_; });
    mgr_->setOnNotifyActiveMeeting([this] { ++actives_; });
    // -1 stands for "no answer yet", so that a reported failure (0) ends the wait at once and is
    // then told apart from success (1).
    std::atomic<int> result{-1};
    mgr_->open([&result](bool ok) { result = ok ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    ASSERT_EQ(result.load(), 1);
  }

  // The keep-alive starts on the link queue just after the open result.
  void waitForKeepAlive() {
    // The timer manager answers through a callback, so each round resets the value to -1 and waits
    // for a reply. A "no" (0) starts another round, because the timer may be created a moment
    // later.
    std::atomic<int> exists{-1};
    while (exists != 1) {
      exists = -1;
      QvMeetingGCDTimerManager::sharedInstance().checkExistTimer(QvPreSocketObj::kPingTimerName,
                                                                 [&exists](bool yes) { exists = yes ? 1 : 0; });
      ASSERT_TRUE(waitUntil([&] { return exists != -1; }));
    }
  }

  nlohmann::json received() { return peer_->call("GET", "requests"); }
  nlohmann::json connections() { return peer_->call("GET", "connections"); }
  // The peer keeps ended links in its list, so index 0 stays the first link and index 1 is the
  // reconnection. An index not reached yet counts as not open, which lets callers poll for a link
  // still to come.
  bool peerLinkOpen(size_t index) {
    const nlohmann::json all = connections();
    return all.size() > index && all[index]["open"] == true;
  }

  // Returns a copy made under the lock, so callers can walk it while the link queue adds more
  // entries.
  std::vector<std::string> lookupQueues() {
    std::lock_guard<std::mutex> lock(lookupMutex_);
    return lookupQueues_;
  }
  size_t lookups() { return lookupQueues().size(); }

  // How often the flow log holds the text so far.
  static size_t flowLogCount(const std::string& text) {
    auto& log = WdSDKFlowLogManager::sharedInstance();
    log.flushForTesting();
    std::ifstream in(log.txtPath(), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string body = all.str();
    size_t count = 0;
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + text.size())) ++count;
    return count;
  }

  // A loopback port nothing listens on.
  static int closedPort() {
    // Port 0 lets the system choose a free port. Once the probe is closed, a connection to that
    // port is refused, which is the failure the repair test needs.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
  }

  // Lets the clock pass and the link's work settle. The link's task in hand
  // goes first: a retry it is arming reads the clock, and must read the time
  // before the step, as it would without the test's jump.
  void advance(dispatch::ManualClock& clock, std::chrono::seconds by) {
    mgr_->wsObj()->serialQueue()->sync([] {});
    clock.advance(by);
    // Timers that fell due may have put work on the link's queue. That work runs first, then the
    // socket events and main-queue tasks it may have led to.
    mgr_->wsObj()->serialQueue()->sync([] {});
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
  }

  // The type check comes first because value() throws on JSON that is not an object.
  bool peerGot(const std::string& command) {
    for (const auto& m : received())
      if (m["json"].is_object() && m["json"].value("command", "") == command) return true;
    return false;
  }

  // Runs through the whole list without stopping, so a later match replaces an earlier one. The
  // result is null if the command was never received.
  nlohmann::json lastOf(const std::string& command) {
    nlohmann::json found;
    for (const auto& m : received())
      if (m["json"].is_object() && m["json"].value("command", "") == command) found = m["json"];
    return found;
  }

  std::unique_ptr<testsupport::ReferenceServer> peer_;
  std::unique_ptr<QvPreMeetingSocketMgr> mgr_;
  // Atomic because the test changes it on the main thread while the process list hook reads it on
  // the link's queue.
  std::atomic<bool> hostRunning_{true};
  std::atomic<int> quits_{0}, actives_{0}, lostCount_{0};
  platform::foundation::ObserverToken lost_;
  // Guards lookupQueues_, which is filled on the link's queue and read or cleared by the test.
  std::mutex lookupMutex_;
  std::vector<std::string> lookupQueues_;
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
  // The 8 s run from the creation of the timer. If the clock moved before the timer existed, 7900
  // ms + 100 ms would not reach its first tick.
  waitForKeepAlive();
  clock->advance(7900ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(peerGot("PING"));
  clock->advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return peerGot("PING"); }));
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->pingCount() == 1 && mgr_->wsObj()->pongCount() == 1; }));
  // The scoped clock ends with the test body, before TearDown ends the link, so the keep-alive is
  // stopped while its clock is still installed.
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
  // A failed entry reported with code 0 must reach the host as -1, so that it can't be read as
  // success. The quit notice below has a code of its own, 200005, which goes through unchanged.
  mgr_->notifyPreModuleRoomEnteredErrCodeMsg(false, 0, "");
  mgr_->notifyPreModuleQuitMeetingErrCodeMsg(true, 200005, "seat taken over");
  mgr_->notifyPreModuleOpenFeedback();
  // The feedback notice is sent last and a WebSocket keeps the order of messages, so its arrival
  // means the enter and quit notices are there too.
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
  // The clock stands still: the end comes from the close's own host check,
  // not from a retry 8 s later.
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  // Killed, the host sends no close frame: the link ended abnormally.
  const std::string closed = "[mac-rtc][local ws] closed - 1006:";
  const size_t closesBefore = flowLogCount(closed);
  // Must precede the kill: the host check after the close reads this flag, and would otherwise
  // still find pid 4242 and arrange a reconnection.
  hostRunning_ = false;
  peer_->kill();
  EXPECT_TRUE(waitUntil([&] { return lostCount_ == 1; }));
  EXPECT_EQ(flowLogCount(closed), closesBefore + 1);
}

TEST_F(HostLinkTest, HostStillRunningAfterACloseReconnectsInEightSeconds) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  peer_->call("POST", "close", {{"code", 1000}});
  // Reconnecting is set once the host check has found the host alive, so from here on the retry is
  // armed and the clock may move.
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
  EXPECT_EQ(lostCount_, 0);
  advance(*clock, 8s);
  EXPECT_TRUE(waitUntil([&] { return peer_->call("GET", "connections").size() == 2; }));
  EXPECT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyOpen; }));
  mgr_->wsObj()->stopTimer();
}

TEST_F(HostLinkTest, UnknownHostPidNeverEndsTheClient) {
  hostRunning_ = false;  // not found at open: -1
  openLink();
  EXPECT_EQ(mgr_->wsObj()->preModuleProcessId(), -1);
  // No pid was known at the open, so the check after this kill can't conclude that the host has
  // ended. The link goes on retrying and posts no loss.
  peer_->kill();
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
  EXPECT_EQ(lostCount_, 0);
}

TEST_F(HostLinkTest, ReconnectAfterTheOwnersDisconnectSchedulesNothing) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  mgr_->wsObj()->stopTimer();
  mgr_->close();
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyClosed; }));
  mgr_->wsObj()->reconnectWS();  // stopped by the owner: nothing is scheduled
  EXPECT_FALSE(mgr_->wsObj()->isReconnecting());
  // A retry armed by mistake would come due within these 8 s and appear at the peer as a second
  // connection.
  clock->advance(8s);
  QCoreApplication::processEvents();
  EXPECT_EQ(peer_->call("GET", "connections").size(), 1u);
}

TEST_F(HostLinkTest, ReconnectTwiceOnALiveLinkSchedulesOneAttempt) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scoped(clock);
  openLink();
  peer_->call("POST", "close", {{"code", 1000}});
  // The close and its host check schedule the first reconnection.
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
  // Counted after the first open and before the clock moves. The log line marks attempts, not
  // successes, so it would also show an extra attempt that never reached the peer.
  const size_t attemptsBefore = flowLogCount("[mac-rtc][local ws] socket open - ");
  mgr_->wsObj()->reconnectWS();
  mgr_->wsObj()->reconnectWS();
  advance(*clock, 7s);
  EXPECT_EQ(flowLogCount("[mac-rtc][local ws] socket open - "), attemptsBefore) << "not before 8 s";
  advance(*clock, 1s);
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyOpen; }));
  EXPECT_EQ(flowLogCount("[mac-rtc][local ws] socket open - "), attemptsBefore + 1) << "one attempt for three requests";
  EXPECT_FALSE(mgr_->wsObj()->isReconnecting());
  EXPECT_EQ(connections().size(), 2u);
  mgr_->wsObj()->stopTimer();
}

// The host lookup walks every process under /proc: it runs on the link's
// queue, at the open as on each host check.
TEST_F(HostLinkTest, HostLookupsRunOnTheLinkQueue) {
  openLink();
  // The open result arrives before the link's own lookup has run, so the first lookup has to be
  // awaited before the close triggers the second.
  ASSERT_TRUE(waitUntil([&] { return lookups() >= 1; }));
  peer_->call("POST", "close", {{"code", 1000}});
  ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
  const std::vector<std::string> queues = lookupQueues();
  ASSERT_GE(queues.size(), 2u) << "one lookup at the open, one at the close";
  for (const std::string& queue : queues) EXPECT_EQ(queue, QvPreSocketObj::kQueueLabel);
}

// Repair of the host link on the manual clock.
TEST_F(HostLinkTest, RepairsFollowTheKindOfFailure) {
  struct Row {
    const char* proves;
    std::function<void(dispatch::ManualClock& clock)> run;
  };
  const Row rows[] = {
      {"nine unanswered pings drop the half-open link, and the next attempt comes 8 s later",
       [this](dispatch::ManualClock& clock) {
         openLink();
         waitForKeepAlive();
         peer_->call("POST", "silent", {{"silent", true}});  // neither PONG nor pong frames
         // Waits for each ping before moving on, so that no tick is merged with the next. The nine
         // pings cover 72 s, and the tick at 80 s is the one that drops the link.
         for (int tick = 1; tick <= 9; ++tick) {
           advance(clock, 8s);
           ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->pingCount() == tick; })) << "tick " << tick;
         }
         EXPECT_TRUE(peerLinkOpen(0)) << "nine pings unanswered, the link still stands";
         EXPECT_EQ(mgr_->wsObj()->connectionState(), QvPreSocketObj::kReadyOpen);
         advance(clock, 8s);  // the tenth tick finds nine unanswered
         ASSERT_TRUE(waitUntil([&] { return !peerLinkOpen(0); })) << "the client let the link go";
         EXPECT_NE(mgr_->wsObj()->connectionState(), QvPreSocketObj::kReadyOpen);
         EXPECT_TRUE(mgr_->wsObj()->isReconnecting());
         EXPECT_EQ(lostCount_, 0) << "dropping the link is no host check";
         // The peer must answer again before the retry, or the new link would go unanswered as
         // well.
         peer_->call("POST", "silent", {{"silent", false}});
         // 7 s and then 1 s pin the retry to the eighth second after the drop: still one
         // connection before it, a second one after.
         advance(clock, 7s);
         EXPECT_EQ(connections().size(), 1u);
         advance(clock, 1s);
         ASSERT_TRUE(waitUntil([&] { return peerLinkOpen(1); })) << "reconnected";
         EXPECT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyOpen; }));
       }},
      {"a refused connection checks the host at once and, the host alive, tries the same address 8 s later",
       [this](dispatch::ManualClock& clock) {
         const std::string address = "ws://localhost:" + std::to_string(closedPort());
         QvPreMeetingSocketMgr::setHostUrlForTesting(address);
         // openLink() can't be used here, because it asserts that the open succeeds.
         mgr_ = std::make_unique<QvPreMeetingSocketMgr>();
         std::atomic<int> result{-1};
         mgr_->open([&result](bool ok) { result = ok ? 1 : 0; });
         // Waits for the retry as well as the result: it is armed after the host check, so the
         // lookup count below is settled.
         ASSERT_TRUE(waitUntil([&] { return result != -1 && mgr_->wsObj()->isReconnecting(); }));
         EXPECT_EQ(result.load(), 0);
         EXPECT_EQ(lookups(), 1u) << "the host was checked at once";
         EXPECT_EQ(mgr_->wsObj()->currentUrl(), address);
         // Refusals don't add to the fail count, and so don't cause the switch of address that the
         // last row shows.
         EXPECT_EQ(mgr_->wsObj()->connectionFailCount(), 0);
         advance(clock, 8s);
         ASSERT_TRUE(waitUntil([&] { return lookups() == 2 && mgr_->wsObj()->isReconnecting(); }))
             << "the second attempt was refused and checked too";
         EXPECT_EQ(mgr_->wsObj()->currentUrl(), address) << "a refusal keeps the address";
         EXPECT_EQ(mgr_->wsObj()->connectionFailCount(), 0);
         EXPECT_EQ(lostCount_, 0);
       }},
      {"a refused connection after the host went ends the client",
       [this](dispatch::ManualClock& clock) {
         openLink();
         peer_->call("POST", "close", {{"code", 1000}});
         ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
         EXPECT_EQ(lostCount_, 0) << "the host still ran at the close";
         // The host disappears while a retry is pending. At 8 s the attempt is refused, the host
         // check no longer finds the pid stored at the first open, and the loss is posted once.
         hostRunning_ = false;
         peer_->kill();
         advance(clock, 8s);
         EXPECT_TRUE(waitUntil([&] { return lostCount_ == 1; }));
       }},
      {"a failure that is not a refusal switches to ws://127.0.0.1:4673 for good",
       [this](dispatch::ManualClock& clock) {
         // The host's own port: the client's addresses as they are.
         auto host = testsupport::ReferenceServer::start("host_link_peer.py", {"--port", "4673"});
         ASSERT_EQ(host->port(), 4673);
         QvPreMeetingSocketMgr::setHostUrlForTesting({});
         host->call("POST", "refuse", {{"status", 503}, {"host", "localhost:4673"}});
         mgr_ = std::make_unique<QvPreMeetingSocketMgr>();
         std::atomic<int> result{-1};
         mgr_->open([&result](bool ok) { result = ok ? 1 : 0; });
         ASSERT_TRUE(waitUntil([&] { return result != -1 && mgr_->wsObj()->isReconnecting(); }));
         EXPECT_EQ(result.load(), 0);
         EXPECT_EQ(mgr_->wsObj()->currentUrl(), "ws://127.0.0.1:4673");
         EXPECT_EQ(mgr_->wsObj()->connectionFailCount(), 1);
         EXPECT_EQ(lookups(), 0u) << "no host check for the first such failures";
         advance(clock, 8s);
         ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyOpen; }));
         bool sawTheFallback = false;
         for (const auto& link : host->call("GET", "connections"))
           sawTheFallback = sawTheFallback || (link["host"] == "127.0.0.1:4673" && link["open"] == true);
         EXPECT_TRUE(sawTheFallback);
         host->call("POST", "close", {{"code", 1000}, {"all", true}});  // other clients may use the port too
         ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->isReconnecting(); }));
         advance(clock, 8s);
         ASSERT_TRUE(waitUntil([&] { return mgr_->wsObj()->connectionState() == QvPreSocketObj::kReadyOpen; }));
         EXPECT_EQ(mgr_->wsObj()->currentUrl(), "ws://127.0.0.1:4673") << "and stays there";
         EXPECT_EQ(mgr_->wsObj()->connectionFailCount(), 1) << "an open does not reset the count";
         // The server is local to this lambda, so the link must end before the lambda returns and
         // takes the server with it.
         endLink();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // A fresh clock for each row, installed before the row opens its link, so time advanced in one
    // row can't trigger timers in the next.
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::ScopedClock scoped(clock);
    // A row that killed the server leaves peer_ empty. The new server may have another port, which
    // is why the address is set again below.
    if (!peer_) peer_ = testsupport::ReferenceServer::start("host_link_peer.py");
    peer_->call("POST", "reset");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(peer_->port()));
    hostRunning_ = true;
    lostCount_ = 0;
    {
      std::lock_guard<std::mutex> lock(lookupMutex_);
      // Rows check absolute lookup counts (0, 1 or 2), so entries from the previous row must go.
      lookupQueues_.clear();
    }
    row.run(*clock);
    // The last row has already ended its own link, leaving no manager here.
    if (mgr_) mgr_->wsObj()->stopTimer();
    endLink();
    dispatch::runMainQueueUntilIdle();
    if (peer_ && !hostRunning_) peer_.reset();  // killed by the row
    // A failed ASSERT inside a row leaves only that row's lambda, so the loop has to check for it
    // to keep later rows from running on a broken state.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
