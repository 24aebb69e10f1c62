/*
 * Drives the meeting socket through real handshakes with a local reference server, while a manual
 * clock decides when its delays and timers fire. The fixture resets the server and the
 * process-wide settings for each test, then dials the address held by the room info. Connection
 * events end up as counters in a delegate, and the server's own record shows what reached the
 * other side. Tests first wait for the client to reach a state and only then move the clock,
 * because a delay counts from the moment it is started. The last two suites work without the
 * fixture and cover timer names and TLS trust.
 */
#include "app/signalling/qvim_socket_connection_object.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_gcd_timer_manager.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using Connection = QvIMSocketConnectionObject;
namespace dispatch = platform::dispatch;

// The fixture pins the wall clock to this value, so code that reads it sees the same time in each
// run.
constexpr int64_t kNow = 1766116800123;
// These texts are distinctive so that a search of the flow log cannot hit them by chance. The
// token also serves as the old value that a reconnection must not send again.
constexpr const char* kToken = "tok-secret-5f1e";
constexpr const char* kPassword = "pw-secret-91c";
constexpr const char* kSessionId = "sid-secret-77a";
constexpr const char* kPhone = "13912345678";

using testsupport::waitUntil;

// Turns each callback into a counter that a test can wait on. The counters are atomic because
// callbacks arrive on several threads, and they only go up, so a test that needs a fresh count
// installs a new delegate.
class RecordingDelegate : public QvIMSocketConnectionObjectDelegate {
 public:
  // The base class answers false to both questions; answering true puts the connection on the path
  // of an owner that implements these callbacks.
  bool respondsToQvimSocketConnSuccess() const override { return true; }
  bool respondsToQvimSocketReconnectStart() const override { return true; }
  void qvimSocketConnSuccess() override { ++connSuccess; }
  void qvimSocketReconnectSuccess() override { ++reconnectSuccess; }
  void qvimSocketConnectionFail(const std::string&, bool) override { ++fail; }
  // Asked by the connection during its repair; a test sets the flag to end each retry from the
  // owner's side.
  bool qvimSocketShouldStopReconnect() override { return stop.load(); }
  void qvimSocketReconnectStart() override { ++reconnectStart; }
  void qvimSocketDidReceiveMeetingEnd() override { ++meetingEnd; }
  void qvimSocketDidReceiveMeetingRemoteLogin() override { ++remoteLogin; }
  void qvimSocketReconnectFail() override { ++reconnectFail; }
  std::atomic<int> connSuccess{0}, reconnectSuccess{0}, fail{0}, reconnectStart{0}, meetingEnd{0}, remoteLogin{0},
      reconnectFail{0};
  std::atomic<bool> stop{false};
};

// Reads the file's raw bytes. A file that cannot be opened gives an empty string, so a check that
// some text is absent needs a companion check that expected text is present.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class QvIMSocketConnectionObjectTest : public ::testing::Test {
 protected:
  // One server process serves the whole suite, which spares a start per test; SetUp clears its
  // record instead.
  static void SetUpTestSuite() { server_ = testsupport::ReferenceServer::start("meeting_service.py"); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the server
    // without checking it again.
    ASSERT_NE(server_, nullptr);
    server_->reset();
    auto& config = QvMeetingSdkConfig::shared();
    // The settings live in a process-wide object, so leftovers from an earlier test are cleared
    // before this test's values go in.
    config.resetForTesting();
    config.setBaseUrl(server_->baseUrl());
    config.setSessionId(kSessionId);
    config.setXClientAgent("corandel-test");
    config.setXBizVer("2.0");
    // Forcing the status keeps the reconnect step's network check independent of the machine that
    // runs the tests.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    setWallClockForTesting([] { return kNow; });
    auto model = std::make_shared<QvMeetingPreModuleModel>();
    model->setUrl(wsEndpoint(*server_, "ws"));
    model->setMeetingId("42");
    // The meeting id and the pmi are deliberately equal here, so a later check for "42" does not
    // tell which of the two was sent.
    model->setPmi("42");
    model->setAccountId("acc-1");
    model->setName("Tester");
    model->setPassword(kPassword);
    model->setToken(kToken);
    model->setSessionId(kSessionId);
    auto& room = QvMeetingCrtRoomInfoMgr::shared();
    room.prepareForPreModel();
    room.setPreModel(model);
    // The log must be open before a connection is made, since several tests count the lines it
    // writes.
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  }

  void TearDown() override {
    // The order matters: the connection is stopped and released first, then the main queue is
    // drained while the test's settings still apply. Only after that are the process-wide values
    // put back, so late work does not run against the restored ones.
    if (connection_) connection_->disconnect();
    connection_.reset();
    dispatch::runMainQueueUntilIdle();
    QvMeetingCrtRoomInfoMgr::shared().prepareForPreModel();
    setWallClockForTesting({});
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  static std::string wsEndpoint(testsupport::ReferenceServer& server, const std::string& scheme) {
    return scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/meeting/ws";
  }

  // Delegate and message block are installed before connecting, so no early event is missed. A
  // further call in the same test replaces the connection held by the fixture, which is why tests
  // that loop over rows disconnect the old one at the end of each row.
  std::shared_ptr<Connection> connect() {
    connection_ = Connection::create();
    connection_->setDelegate(delegate_);
    connection_->setWsMsgBlk([this](const json& dic) {
      // Messages are handed over from the connection's side while the test reads the list, hence
      // the lock on both sides.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(dic);
    });
    connection_->connectWithUrl(*QvMeetingCrtRoomInfoMgr::shared().wsUrl());
    return connection_;
  }

  // Timers are registered asynchronously: the clock may move only once they are.
  static bool waitForTimer(const std::string& name) {
    // Each poll turns the asynchronous answer into a plain bool. The get blocks this thread until
    // the timer manager replies, so that reply must not depend on work waiting in the main queue.
    return waitUntil([&] {
      std::promise<bool> answer;
      auto exists = answer.get_future();
      QvMeetingGCDTimerManager::sharedInstance().checkExistTimer(name, [&answer](bool e) { answer.set_value(e); });
      return exists.get();
    });
  }
  // Accepts a first open as well as a reconnection. Because the counters are cumulative, it cannot
  // detect a second open with the same delegate; tests wait for reconnectSuccess to reach 1
  // instead.
  bool waitUntilOpen() {
    return waitUntil([&] { return delegate_->connSuccess + delegate_->reconnectSuccess > 0; }) &&
           waitForTimer(connection_->pinPonTimerName());
  }
  // The server's close command can return before the client has handled the close. Moving the
  // clock in that gap would be lost on the retry delay, which has not been started yet.
  bool waitUntilClientSeesTheEnd() {
    return waitUntil([&] { return connection_->connectionState() == Connection::kReadyClosed; });
  }

  // The server keeps ended connections in its list, so index 0 is the first handshake and index 1
  // the reconnection, and a count of 1 means that no reconnection took place.
  json connections() { return server_->call("GET", "ws/connections"); }
  bool waitForConnections(size_t count) {
    return waitUntil([&] { return connections().size() >= count; });
  }
  // Reads the newest connection only, so the count starts again at 0 after a reconnection. With no
  // connection at all it is 0 too.
  int serverPings() {
    const json all = connections();
    return all.empty() ? 0 : all.back()["pings"].get<int>();
  }
  // Lets the clock pass and the work it posted settle on the main queue.
  void advance(std::chrono::seconds by) {
    // The clock jumps once by the full amount. The five rounds then give other threads about 25 ms
    // of real time to post their work and let the main queue run it. A delay started during those
    // rounds counts from the new time, so one large jump does not run through a chain of delays.
    // Results that need a reply from the server still have to be waited for.
    clock_->advance(by);
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      dispatch::runMainQueueUntilIdle();
      QThread::msleep(5);
    }
  }

  // How often the flow log holds the text so far.
  static size_t flowLogCount(const std::string& text) {
    auto& log = WdSDKFlowLogManager::sharedInstance();
    // Flushing first brings lines that are still buffered into the file.
    log.flushForTesting();
    const std::string all = readFile(log.txtPath());
    size_t count = 0;
    // The search goes on behind each hit, so hits do not overlap: "aa" is found twice in "aaaa".
    // The text must not be empty, since the search would then never move on.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
    return count;
  }
  void refuseHandshakes(int count) {
    // Hands the server a list with one 503 for each handshake it is to refuse.
    server_->call("POST", "ws/refuse", {{"statuses", json(std::vector<int>(static_cast<size_t>(count), 503))}});
  }

  static std::unique_ptr<testsupport::ReferenceServer> server_;
  // A new fixture object is made for each test, so time starts afresh each time. The clock has to
  // be declared before the scope that installs it, because members are initialised in order of
  // declaration.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  // The connection keeps only a weak reference to its delegate, so the fixture has to hold the
  // owning one. Assigning a new delegate to this member ends the old one's callbacks.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Connection> connection_;
  std::mutex mutex_;
  std::vector<json> received_;
};

std::unique_ptr<testsupport::ReferenceServer> QvIMSocketConnectionObjectTest::server_;

TEST_F(QvIMSocketConnectionObjectTest, HandshakePassesTheServiceChecksAndCommandsFlowBothWays) {
  auto connection = connect();
  ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
  EXPECT_EQ(connection->connectionState(), Connection::kReadyOpen);
  // The server records which of its handshake checks failed; an empty list means that address and
  // headers were accepted as they are.
  const json first = connections().at(0);
  EXPECT_TRUE(first["violations"].empty()) << first["violations"].dump();
  EXPECT_EQ(first["headers"]["Sec-WebSocket-Protocol"], "lan_communication");

  // Blanks inside texts survive, whatever the command.
  connection->sendData({{"command", "CHANGE_NAME"}, {"data", {{"name", "Ann Lee"}}}});
  connection->sendData({{"command", "BINARY"}}, true, QByteArray("\x01\x02", 2));
  // An empty buffer must put nothing on the wire, which is why one binary frame is expected below
  // for two binary calls.
  connection->sendData({{"command", "ignored"}}, true, QByteArray());
  ASSERT_TRUE(waitUntil([&] { return !connections().at(0)["messages"].empty(); }));
  EXPECT_EQ(connections().at(0)["messages"][0]["json"]["data"]["name"], "Ann Lee");
  ASSERT_TRUE(waitUntil([&] { return connections().at(0)["binary_frames"] == 1; }));

  server_->call("POST", "ws/push", {{"message", {{"command", "NOTIFY_ROLE_CHANGE"}, {"data", {{"role", 2}}}}}});
  server_->call("POST", "ws/push", {{"message", {{"command", "Pong"}}}});
  server_->call("POST", "ws/push", {{"text", "not json"}});
  // LAST is a marker: when it arrives, the pong and the broken text sent before it have already
  // been handled, so a list of exactly two proves that they were held back.
  server_->call("POST", "ws/push", {{"message", {{"command", "LAST"}}}});
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size() >= 2;
  }));
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(received_.size(), 2u);  // the pong and the non-JSON text went no further
  EXPECT_EQ(received_[0]["data"]["role"], "2");  // numbers arrive as texts
  EXPECT_EQ(received_[1]["command"], "LAST");
}

// A command whose text is no UTF-8 goes out, and into the flow log, with a
// replacement character; neither the send nor its log line may throw on the
// send queue.
TEST_F(QvIMSocketConnectionObjectTest, ACommandWhoseTextIsNoUtf8IsSentAndLoggedWithAReplacement) {
  auto connection = connect();
  ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
  // The byte E9 opens a three-byte sequence in UTF-8, but the text ends there. The JSON library's
  // printer throws on such text unless told to replace it; EF BF BD, expected below, is the
  // encoding of the replacement character U+FFFD.
  connection->sendData({{"command", "CHANGE_NAME"}, {"data", {{"name", "Caf\xE9"}}}});
  // A second command shows that the send queue still works after the malformed one.
  connection->sendData({{"command", "LAST"}});
  ASSERT_TRUE(waitUntil([&] { return connections().at(0)["messages"].size() >= 2; }));
  EXPECT_EQ(connections().at(0)["messages"][0]["json"]["data"]["name"], "Caf\xEF\xBF\xBD");
  EXPECT_EQ(flowLogCount("\"name\":\"Caf\xEF\xBF\xBD\""), 1u);
}

TEST_F(QvIMSocketConnectionObjectTest, PingsEveryEightSecondsAndPongsClearTheDifference) {
  auto connection = connect();
  ASSERT_TRUE(waitUntilOpen());
  // Each round checks both sides of the 8 s interval. In round one there are 0 pings after 7 s and
  // 1 after 8 s; in round two there is still 1 after 15 s and 2 after 16 s. Waiting for the pong
  // ends each round with no ping unanswered.
  for (int tick = 1; tick <= 3; ++tick) {
    advance(std::chrono::seconds(7));
    EXPECT_EQ(serverPings(), tick - 1) << "no ping before the interval";
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return serverPings() == tick; })) << "tick " << tick;
    ASSERT_TRUE(waitUntil([&] { return connection->pongCount() == tick; }));
  }
}

TEST_F(QvIMSocketConnectionObjectTest, ServerCloseReconnectsWithAFreshTokenAndTheReconnectionFlag) {
  connect();
  ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
  // The code is from the range that WebSocket leaves to applications. Other tests close with 1000,
  // the normal closure, and the client reconnects after either.
  server_->call("POST", "ws/close", {{"code", 4001}, {"reason", "moved"}});
  ASSERT_TRUE(waitUntilClientSeesTheEnd());
  // A close is retried after kCloseRetryDelay, 1 s, and not after the 5 s that follow a failure.
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitForConnections(2));
  ASSERT_TRUE(waitUntil([&] { return delegate_->reconnectSuccess == 1; }));
  const json second = connections().at(1);
  EXPECT_EQ(second["query"]["reconnection"], "true");
  // The token in the room's address is the old one, so a different value shows that the
  // reconnection asked for a new token before it dialled.
  EXPECT_NE(second["query"]["token"], kToken);
  EXPECT_TRUE(second["violations"].empty()) << second["violations"].dump();  // a token the service issued
  EXPECT_EQ(delegate_->reconnectStart, 1);
  // Each token request overwrites the result, so the last one decides; if none was made, the flag
  // stays false.
  bool askedForToken = false;
  for (const json& request : server_->requests())
    if (request["path"].get<std::string>().ends_with("/getToken")) askedForToken = request["query"]["mid"] == "42";
  EXPECT_TRUE(askedForToken);
}

TEST_F(QvIMSocketConnectionObjectTest, WaitingRoomReconnectionKeepsItsFlagAfterTheReconnectionFlag) {
  connection_ = Connection::create();
  connection_->setDelegate(delegate_);
  // Dialled by hand because the address needs an extra parameter at its end. It starts with "&",
  // so the room's address must already carry a query.
  connection_->connectWithUrl(*QvMeetingCrtRoomInfoMgr::shared().wsUrl() + "&joinWaitingRoom=true");
  ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
  // Cutting the connection without a closing handshake reaches the delegate as a failure, not as a
  // close, so the wait below is 5 s rather than 1 s.
  server_->call("POST", "ws/reset");
  ASSERT_TRUE(waitUntil([&] { return delegate_->fail == 1; }));
  advance(std::chrono::seconds(5));
  ASSERT_TRUE(waitForConnections(2));
  // The raw path is compared because a parsed query would not show the order: the reconnection
  // flag has to be inserted before the waiting-room flag, not appended after it.
  const std::string raw = connections().at(1)["raw_path"];
  EXPECT_TRUE(raw.ends_with("&reconnection=true&joinWaitingRoom=true")) << raw;
}

TEST_F(QvIMSocketConnectionObjectTest, TokenRefusalCodesStopReconnecting) {
  struct Row {
    const char* name;
    const char* code;
    // A pointer to the counter this row expects to rise, so that one loop body can check different
    // callbacks.
    std::atomic<int> RecordingDelegate::*callback;
  };
  const Row rows[] = {
      {"meeting has ended", "100258", &RecordingDelegate::meetingEnd},
      {"logged in elsewhere", "100257", &RecordingDelegate::remoteLogin},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->reset();
    delegate_ = std::make_shared<RecordingDelegate>();
    // The refusal is a normal JSON reply with a code other than the success code; the transport
    // itself reports no error.
    server_->script({{"method", "GET"}, {"path", "/getToken"}, {"reply", {{"json", {{"code", row.code}, {"desc", "x"}}}}}});
    auto connection = connect();
    ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
    server_->call("POST", "ws/close", {{"code", 1000}});
    ASSERT_TRUE(waitUntilClientSeesTheEnd());
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return (*delegate_.*row.callback) == 1; }));
    // Ten more seconds exceed the 5 s retry delay and match the longest spacing between attempts,
    // so a retry still pending would show up as a second connection.
    advance(std::chrono::seconds(10));
    EXPECT_EQ(connections().size(), 1u);
    // The attempt has to be marked as ended, because the reconnect step refuses to run while one
    // is under way.
    EXPECT_FALSE(connection->isConnecting());
    connection->disconnect();
  }
}

TEST_F(QvIMSocketConnectionObjectTest, SilentServerLeadsToAForcedReconnectAfterNineMissedPongs) {
  auto connection = connect();
  ASSERT_TRUE(waitUntilOpen());
  server_->call("POST", "ws/silent", {{"silent", true}});
  // Eight pings go unanswered, one below kMaxMissedPongs, so the connection must survive all 64 s.
  // Waiting for the server to count each ping makes sure that no tick is skipped.
  for (int tick = 1; tick <= 8; ++tick) {
    advance(std::chrono::seconds(8));
    ASSERT_TRUE(waitUntil([&] { return serverPings() == tick; }));
  }
  EXPECT_EQ(connections().size(), 1u);
  // Silence ends before the ninth tick so that the connection replacing this one is served
  // normally.
  server_->call("POST", "ws/silent", {{"silent", false}});
  advance(std::chrono::seconds(8));  // the ninth unanswered ping
  ASSERT_TRUE(waitForConnections(2));
  EXPECT_EQ(connections().at(1)["query"]["reconnection"], "true");
  ASSERT_TRUE(waitUntil([&] { return delegate_->reconnectSuccess == 1; }));
}

// Every handshake refused: four quick retries 5 s after each failure, then
// 10 s between attempts from the fifth failure on.
TEST_F(QvIMSocketConnectionObjectTest, RetriesFollowFiveSecondsAfterAFailureAndTenFromTheFifthOn) {
  // At most seven handshakes happen here, the first connect and one per row, so ten refusals leave
  // none that could succeed.
  refuseHandshakes(10);
  connect();
  struct Row {
    const char* proves;
    std::chrono::seconds spacing;
    const char* reason;
  };
  const Row rows[] = {
      {"first failure", std::chrono::seconds(5), "重连失败, 次数:1"},
      {"second failure", std::chrono::seconds(5), "重连失败, 次数:2"},
      {"third failure", std::chrono::seconds(5), "重连失败, 次数:3"},
      {"fourth failure", std::chrono::seconds(5), "重连失败, 次数:4"},
      {"fifth failure: 10 s", std::chrono::seconds(10), "重连失败, 次数大于3次"},
      {"sixth failure: still 10 s", std::chrono::seconds(10), "重连失败, 次数大于3次"},
  };
  int attempts = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Here attempts is the number of retries so far, and the first connect adds one more failure:
    // the first row waits for failure 1, the last for failure 6. The delay under test starts only
    // with that failure.
    ASSERT_TRUE(waitUntil([&] { return delegate_->fail == attempts + 1; })) << "the attempt failed";
    const size_t reasonsBefore = flowLogCount(row.reason);
    // A second at a time, so a delay that starts inside the wait starts on time.
    for (auto passed = std::chrono::seconds(1); passed < row.spacing; ++passed) advance(std::chrono::seconds(1));
    EXPECT_EQ(delegate_->reconnectStart, attempts) << "no attempt before the spacing has passed";
    // The loop above has stopped one second short, after 4 s of 5 or 9 s of 10. This last second
    // must start the attempt.
    advance(std::chrono::seconds(1));
    ASSERT_EQ(delegate_->reconnectStart, attempts + 1);
    EXPECT_EQ(flowLogCount(row.reason), reasonsBefore + 1);
    ++attempts;
  }
  // Six retries have been started, yet the count stands at 4: it does not rise beyond the quick
  // retry limit.
  EXPECT_EQ(connection_->reconnectFailCount(), Connection::kQuickRetryLimit);
}

// Nothing listens at the address: the connect fails, and the repair goes on
// as after any failure instead of waiting for an attempt that has ended.
TEST_F(QvIMSocketConnectionObjectTest, AConnectRefusedByTheNetworkIsAFailedAttempt) {
  QTcpServer probe;
  // Port 0 lets the system pick a free port. Once the probe is closed nothing listens there, so
  // the connect is refused at once and does not have to time out.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const std::string closed = "ws://127.0.0.1:" + std::to_string(probe.serverPort()) + "/meeting/ws?token=x";
  probe.close();
  connection_ = Connection::create();
  connection_->setDelegate(delegate_);
  connection_->connectWithUrl(closed);
  ASSERT_TRUE(waitUntil([&] { return delegate_->fail == 1; }));
  // Without this the reconnect step would see an attempt under way and refuse to go on.
  EXPECT_FALSE(connection_->isConnecting());
  advance(std::chrono::seconds(5));
  EXPECT_EQ(delegate_->reconnectStart, 1) << "the retry step went on";
}

// The time-over starts with the first retry and reports a failed repair 60 s
// later only when the socket is not open by then.
TEST_F(QvIMSocketConnectionObjectTest, TimeOverReportsAFailedRepairOnlyWhenTheSocketIsNotOpen) {
  struct Row {
    const char* proves;
    bool openWhenItEnds;
    int reported;
  };
  const Row rows[] = {
      {"no open within 60 s of the first retry: the owner hears of it", false, 1},
      {"the socket is open when the 60 s end: nothing reported", true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    server_->reset();
    delegate_ = std::make_shared<RecordingDelegate>();
    if (row.openWhenItEnds) {
      connect();
      ASSERT_TRUE(waitUntilOpen());
      connection_->startTimeoverTimer();  // as an owner may
    } else {
      // Set before connecting, so the owner's refusal already applies at the first retry. That
      // retry step still starts the time-over, which then runs out with the socket closed.
      delegate_->stop = true;  // the owner ends every retry: nothing can open
      refuseHandshakes(1);
      connect();
      ASSERT_TRUE(waitUntil([&] { return delegate_->fail == 1; }));
      advance(std::chrono::seconds(5));  // the retry step starts the time-over
    }
    ASSERT_TRUE(connection_->timeoverTimerStarted());
    // The started flag can be set before the timer is registered, so the timer itself is waited
    // for; the 60 s would otherwise begin after the clock has moved.
    ASSERT_TRUE(waitForTimer(connection_->timeoverTimerName()));
    advance(std::chrono::seconds(30));
    // At this point 30 s have passed. Had the second start begun a new period, the time-over would
    // come at 90 s and the check at 60 s below would fail.
    connection_->startTimeoverTimer();  // a second start only logs: the 60 s run from the first
    advance(std::chrono::seconds(29));
    EXPECT_EQ(delegate_->reconnectFail, 0) << "not before 60 s";
    EXPECT_TRUE(connection_->timeoverTimerStarted());
    advance(std::chrono::seconds(1));
    // The cleared flag is the proof that the timer ran. For the open socket it is the only sign,
    // because nothing is reported there.
    ASSERT_TRUE(waitUntil([&] { return !connection_->timeoverTimerStarted(); })) << "the time-over ran";
    EXPECT_TRUE(waitUntil([&] { return delegate_->reconnectFail == row.reported; }));
    EXPECT_EQ(delegate_->reconnectFail, row.reported);
    connection_->disconnect();
  }
}

// The reconnect step goes on only while the socket is not open, the network
// is reachable and no other attempt is under way.
TEST_F(QvIMSocketConnectionObjectTest, ReconnectStepRefusesWhileOpenOfflineOrAlreadyUnderWay) {
  struct Row {
    const char* proves;
    // Brings the connection into the state the row needs. An ASSERT inside it leaves only the
    // lambda, so the loop has to look for a fatal failure itself after calling it.
    std::function<void()> arrange;
    const char* refusal;  // null: the attempt goes on
  };
  const Row rows[] = {
      {"the socket is open",
       [this] { ASSERT_TRUE(connect() && waitUntilOpen()); },
       "[mac-websocket] ws 试图重连 - 发现连接已打开,中止尝试"},
      {"the network is unreachable",
       [this] {
         connect();
         ASSERT_TRUE(waitUntilOpen());
         // The network is taken away only after the socket has opened, and the socket is then
         // closed, since an open socket would be refused for a different reason. The automatic
         // retry after the close stays pending because this test never moves the clock.
         NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
         server_->call("POST", "ws/close", {{"code", 1000}});
         ASSERT_TRUE(waitUntilClientSeesTheEnd());
       },
       "[mac-websocket] ws 试图重连 - 访问不到服务地址,中止尝试"},
      {"an attempt is under way",
       [this] {
         connect();  // still connecting: its events have not been run
         ASSERT_TRUE(connection_->isConnecting());
       },
       "[mac-websocket] ws 试图重连 - 发现已经开始重连,中止尝试"},
      {"closed and idle: the attempt goes on",
       [this] {
         connect();
         ASSERT_TRUE(waitUntilOpen());
         server_->call("POST", "ws/close", {{"code", 1000}});
         ASSERT_TRUE(waitUntilClientSeesTheEnd());
       },
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    server_->reset();
    delegate_ = std::make_shared<RecordingDelegate>();
    row.arrange();
    if (HasFatalFailure()) return;
    const std::string reason = std::string("test: ") + row.proves;
    const std::string asked = "[mac-websocket] ws 试图重连 - 原因:" + reason;
    // Earlier rows have left lines in the same log, so both texts are compared with a count taken
    // just before the call.
    const size_t askedBefore = flowLogCount(asked);
    const size_t refusalsBefore = row.refusal ? flowLogCount(row.refusal) : 0;
    connection_->reconnectWS(reason);  // on the main thread: it runs now
    EXPECT_EQ(flowLogCount(asked), askedBefore + 1);
    if (row.refusal) {
      EXPECT_EQ(flowLogCount(row.refusal), refusalsBefore + 1);
      // The request itself is logged even when refused, but the delegate hears of a start only
      // when the attempt goes on.
      EXPECT_EQ(delegate_->reconnectStart, 0);
    } else {
      EXPECT_EQ(delegate_->reconnectStart, 1);
      EXPECT_TRUE(waitForConnections(2)) << "reconnected with a fresh token";
    }
    connection_->disconnect();
    // The offline row has changed a process-wide value, so it is put back before the next row
    // connects.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    dispatch::runMainQueueUntilIdle();
  }
}

TEST_F(QvIMSocketConnectionObjectTest, ConnectTakesOnlyAddressesThatHoldAWebSocketScheme) {
  const std::string port = std::to_string(server_->port());
  struct Row {
    const char* proves;
    std::string url;
    // Taken means only that the address passed the check and was stored. The wss row and the one
    // with leading text need not lead to an open socket, so nothing below waits for one.
    bool taken;
  };
  const Row rows[] = {
      {"empty", "", false},
      {"http scheme", "http://127.0.0.1:" + port + "/meeting/ws", false},
      {"https scheme", "https://127.0.0.1:" + port + "/meeting/ws", false},
      {"no scheme", "127.0.0.1:" + port + "/meeting/ws", false},
      {"scheme in capitals", "WS://127.0.0.1:" + port + "/meeting/ws", false},
      {"one slash", "ws:/127.0.0.1:" + port + "/meeting/ws", false},
      {"ws", "ws://127.0.0.1:" + port + "/meeting/ws", true},
      {"wss", "wss://127.0.0.1:" + port + "/meeting/ws", true},
      {"a scheme anywhere in the text", "x ws://127.0.0.1:" + port + "/meeting/ws", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    const size_t connectLines = flowLogCount("[mac-websocket] 开始连接 - ");
    auto connection = Connection::create();
    connection->setDelegate(delegate_);
    connection->connectWithUrl(row.url);
    if (!row.taken) { EXPECT_FALSE(connection->isConnecting()); }
    // A refused address leaves the stored one empty instead of replacing it.
    EXPECT_EQ(connection->currentUrl(), row.taken ? row.url : std::string());
    EXPECT_EQ(flowLogCount("[mac-websocket] 开始连接 - "), connectLines + (row.taken ? 1 : 0));
    EXPECT_EQ(connection->netAvailable(), row.taken) << "the network watcher starts with a taken address only";
    // This connection is local to the loop and unknown to TearDown, so it is stopped here.
    connection->disconnect();
    dispatch::runMainQueueUntilIdle();
  }
}

TEST_F(QvIMSocketConnectionObjectTest, DisconnectEndsPendingRetries) {
  auto connection = connect();
  ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
  server_->call("POST", "ws/reset");
  // From here a retry is due in 5 s, and disconnecting has to cancel it. The 30 s below go well
  // past that and past the 10 s spacing of later retries.
  ASSERT_TRUE(waitUntil([&] { return delegate_->fail == 1; }));
  connection->disconnect();
  advance(std::chrono::seconds(30));
  EXPECT_EQ(connections().size(), 1u);
  EXPECT_EQ(delegate_->reconnectStart, 0);
}

// The owner resynchronises by disconnecting and asking for a reconnect at
// once: a fresh token and the reconnection flag, not a silent stop.
TEST_F(QvIMSocketConnectionObjectTest, AReconnectAskedForAfterADisconnectOpensAReconnection) {
  auto connection = connect();
  ASSERT_TRUE(waitUntilOpen());
  connection->disconnect();
  // The clock is not moved in this test: the owner's request runs without a retry delay. The stop
  // left by disconnect ends the object's own retries but not this call.
  connection->reconnectWS("resync");
  ASSERT_TRUE(waitForConnections(2)) << connections().dump();
  ASSERT_TRUE(waitUntil([&] { return delegate_->reconnectSuccess == 1; }));
  const json second = connections().at(1);
  EXPECT_EQ(second["query"]["reconnection"], "true");
  EXPECT_TRUE(second["violations"].empty()) << second["violations"].dump();
  EXPECT_EQ(delegate_->reconnectStart, 1);
  EXPECT_EQ(connection->connectionState(), Connection::kReadyOpen);
}

TEST_F(QvIMSocketConnectionObjectTest, FlowLogHoldsNoTokenPasswordSessionIdOrPhone) {
  connect();
  ASSERT_TRUE(waitUntil([&] { return delegate_->connSuccess == 1; }));
  // Chat text counts as private just like the token, so both must be masked in the log line of an
  // outgoing command.
  connection_->sendData({{"command", "MESSAGE"}, {"data", {{"text", "private words"}, {"token", kToken}}}});
  server_->call("POST", "ws/push", {{"message", {{"command", "NOTIFY_X"}, {"data", {{"password", kPassword}}}}}});
  // The room state lists the participants with their phone numbers.
  const json attendees = json::array({{{"name", "王五"}, {"phone", kPhone}}});
  server_->call("POST", "ws/push", {{"message", {{"command", "MEETING_INFO"}, {"data", {{"attendees", attendees}}}}}});
  // The close makes the connection fetch a new token and dial again, so the log also covers the
  // repair path, where addresses and tokens are handled a second time.
  server_->call("POST", "ws/close", {{"code", 1000}});
  ASSERT_TRUE(waitUntilClientSeesTheEnd());
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return delegate_->reconnectSuccess == 1; }));
  auto& log = WdSDKFlowLogManager::sharedInstance();
  log.flushForTesting();
  const std::string text = readFile(log.txtPath());
  // These two checks show that the log was written and read. With an empty text, the search for
  // secrets below would pass without proving anything.
  ASSERT_NE(text.find("[mac-websocket] 开始连接"), std::string::npos);
  ASSERT_NE(text.find("MEETING_INFO"), std::string::npos);
  for (const char* secret : {kToken, kPassword, kSessionId, kPhone, "private words"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Objects made on several threads at once: each takes one number for both of
// its timer names, and no two objects share either name.
TEST(QvIMSocketConnectionObjectTimers, ObjectsMadeAtOnceNeverShareATimerName) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 250;
  // Sized in advance, so each thread fills only its own entry and no lock is needed.
  std::vector<std::vector<std::pair<std::string, std::string>>> names(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A start gate: no thread goes on until all eight have arrived, which makes the creations
      // overlap and gives a shared number the best chance to appear.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      // Objects stay alive until all of a thread's names have been read, so no name is freed and
      // handed out again within that thread.
      std::vector<std::shared_ptr<Connection>> made;
      for (int i = 0; i < kPerThread; ++i) made.push_back(Connection::create());
      for (const auto& connection : made) names[t].emplace_back(connection->pinPonTimerName(), connection->timeoverTimerName());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> pinPon;
  std::set<std::string> timeover;
  for (const auto& list : names) {
    for (const auto& [ping, over] : list) {
      ASSERT_TRUE(ping.starts_with("PingAndPong#")) << ping;
      ASSERT_TRUE(over.starts_with("reconnTimeOver#")) << over;
      // Compares the parts from "#" on: "PingAndPong#7" and "reconnTimeOver#7" both give "#7".
      EXPECT_EQ(ping.substr(ping.find('#')), over.substr(over.find('#'))) << "one number per object";
      pinPon.insert(ping);
      timeover.insert(over);
    }
  }
  // Sets drop duplicates, so a full count of 8 times 250, that is 2000, means that no name
  // occurred twice.
  EXPECT_EQ(pinPon.size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(timeover.size(), size_t{kThreads * kPerThread});
}

// --- wss against a CA made for the test ---

std::string makeCa(const std::filesystem::path& dir, const std::string& name) {
  const std::string d = dir.string() + "/" + name;
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + "-ca -keyout " + d + "-ca.key -out " + d +
      "-ca.pem >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
      ".key -out " + d + ".csr >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > " + d +
      ".ext && openssl x509 -req -in " + d + ".csr -CA " + d + "-ca.pem -CAkey " + d + "-ca.key -CAcreateserial -days 2 -extfile " +
      d + ".ext -out " + d + ".pem >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? d : std::string();
}

TEST(QvIMSocketConnectionObjectTls, WssTrustsTheTestCaAndRefusesAnotherCertificate) {
  // The process id keeps test runs at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corandel-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string good = makeCa(dir, "good");
  const std::string other = makeCa(dir, "other");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(other.empty());
  // The server shows the same certificate in both rows; only the CA that the client trusts
  // changes.
  auto server = testsupport::ReferenceServer::start("meeting_service.py",
                                                    {"--lenient", "--tls-cert", good + ".pem", "--tls-key", good + ".key"});
  // There is no fixture here to force the network status, so this test sets it and puts it back
  // itself.
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
  struct Row {
    const char* name;
    std::string ca;
    bool opens;
  };
  const Row rows[] = {{"trusted test CA", good + "-ca.pem", true}, {"certificate of another CA", other + "-ca.pem", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // This replaces the list of trusted CAs instead of adding to it, so in the second row the
    // server's CA is unknown to the client.
    ssl.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(row.ca)));
    // Must come before connecting, since the setting applies to sockets made afterwards.
    Connection::setSslConfigurationForTesting(ssl);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto connection = Connection::create();
    connection->setDelegate(delegate);
    connection->connectWithUrl("wss://127.0.0.1:" + std::to_string(server->port()) +
                               "/meeting/ws?pmi=1&meetingId=1&sn=a&password=p&lang=cn&tmpUserId=0&name=n&accountId=a"
                               "&deviceId=a&deviceType=5&token=t&sid=s&bizId=wdzs&speex=10&t=1766116800123");
    // Either outcome ends the wait: a certificate that is not trusted arrives as a failed
    // connection, and the comparison below tells the two apart.
    ASSERT_TRUE(waitUntil([&] { return delegate->connSuccess + delegate->fail > 0; }));
    EXPECT_EQ(delegate->connSuccess == 1, row.opens);
    connection->disconnect();
    dispatch::runMainQueueUntilIdle();
  }
  // The TLS settings are shared by all connections in the process, so later tests need them back
  // at the system's own.
  Connection::setSslConfigurationForTesting(std::nullopt);
  NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
