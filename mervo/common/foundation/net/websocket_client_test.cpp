/*
 * Exercises the WebSocket client over real loopback sockets. A reference signalling service covers
 * complete links, and a small scripted server covers upgrade replies a proper server would not
 * send. The client runs on a loop thread whose clock the test moves, so time-outs, lookup pauses
 * and heartbeats need no real waiting. Tests start and close the client through runner_->run, read
 * results from Events or captured log lines, and poll with waitUntil because socket traffic still
 * takes real time.
 */
#include "mervo/common/foundation/net/websocket_client.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/multi_address_tcp_client.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::net {
namespace {

using loop_test::LogCapture;
using loop_test::LoopRunner;
using loop_test::waitUntil;

// An unusual string, so one search through the captured log shows whether the URL's token leaked.
constexpr const char* kSecret = "Zq81secretBearerValue";

// A TCP socket bound to a free loopback port, which goes to `port`.
int boundLoopbackSocket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves the port at 0, which makes bind choose a free one; getsockname then
  // reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  // The caller owns the descriptor and has to close it.
  return fd;
}

// A loopback port that refuses connections: bound once, then released.
uint16_t refusedPort() {
  uint16_t port = 0;
  ::close(boundLoopbackSocket(&port));
  return port;
}

// What a link reported, filled on the loop thread and read by the test.
struct Events {
  // Plain counters are atomic, while the two vectors need the mutex because the loop thread
  // appends as the test reads.
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> lostCloses{0};
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<int> errors;

  // The callbacks keep a pointer to this object, so it must outlive the client. Tests with a local
  // Events therefore release client_ before leaving the scope.
  void attach(WebSocketClient& client) {
    client.setOpenCallback([this] { ++opens; });
    client.setCloseCallback([this](bool lost) {
      // Counted before closes, so a test that has waited for closes can rely on lostCloses being
      // up to date.
      if (lost) ++lostCloses;
      ++closes;
    });
    client.setMessageCallback([this](const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(message);
    });
    client.setErrorCallback([this](WebSocketTransport::ErrorType type) {
      std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(type);
    });
  }
  size_t errorCount(int type) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count(errors.begin(), errors.end(), type));
  }
};

// A client on a loop whose clock the test moves.
class LoopClientTest : public ::testing::Test {
 protected:
  // The client is released on its own loop thread, and while events_ still exists. Left to the
  // destructors, events_ would go first.
  void TearDown() override {
    runner_->run([this] { client_.reset(); });
  }

  // The query is appended as given, so it must bring its own question mark. The path is the one
  // upgrades() filters for.
  std::string url(uint16_t port, const std::string& query = {}) const {
    return "ws://127.0.0.1:" + std::to_string(port) + "/crovik" + query;
  }

  void startClient(std::vector<std::string> urls, double firstConnectTimeout = 2.0) {
    startClient(std::move(urls), firstConnectTimeout, events_);
  }
  // Construction, callbacks and start() happen in one loop task, so no event can come before the
  // callbacks are in place, and start() requires the loop thread. The ASSERT inside leaves the
  // lambda alone, not the calling test.
  void startClient(std::vector<std::string> urls, double firstConnectTimeout, Events& events) {
    ASSERT_TRUE(runner_->run([&] {
      client_ = std::make_shared<WebSocketClient>(runner_->loop(), std::move(urls), firstConnectTimeout);
      events.attach(*client_);
      ASSERT_TRUE(client_->start().ok());
    }));
  }
  // Moves the loop's clock and returns once every timer due by then has run:
  // a round first lets a callback still running arm its timer, and a timer
  // due now fires after all that were due before it.
  void advance(int64_t ms) {
    runner_->run([] {});
    clock_.advanceMs(ms);
    // Shared with the timer's callback, which may still fire after the wait below has given up.
    auto fired = std::make_shared<std::promise<void>>();
    runner_->run([this, fired] { runner_->loop()->runAfter(0.0, [fired] { fired->set_value(); }); });
    // The ten seconds are real time and only keep a stuck loop from hanging the test.
    ASSERT_EQ(fired->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Returns a copy taken under the lock, so callers can compare it while the loop goes on
  // appending.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(events_.mutex);
    return events_.messages;
  }

  // Declared before runner_, which works with this clock, so it is also destroyed after it.
  ManualClock clock_{1000};
  std::unique_ptr<LoopRunner> runner_ = std::make_unique<LoopRunner>(clock_);
  std::shared_ptr<WebSocketClient> client_;
  Events events_;
};

class WebSocketClientTest : public LoopClientTest {
 protected:
  // A fresh service for each test, so its request records and link numbers start anew.
  void SetUp() override { server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py"); }

  std::string serverUrl(const std::string& query = {}) const {
    return url(static_cast<uint16_t>(server_->port()), query);
  }
  // close() and tryToReConnect() assert the loop thread. This runs the action there and brings its
  // status back to the test thread.
  Status onLoop(const std::function<Status()>& action) {
    Status status;
    EXPECT_TRUE(runner_->run([&] { status = action(); }));
    return status;
  }

  // The upgrades the service saw on the signalling path.
  std::vector<nlohmann::json> upgrades() {
    std::vector<nlohmann::json> found;
    for (const auto& request : server_->requests()) {
      // The service also records other requests, so the path picks out the upgrades. A record
      // without a path counts as not matching.
      if (request.value("path", "").ends_with("/crovik")) found.push_back(request);
    }
    return found;
  }
  // The service notes protocol violations for each upgrade, so this checks the client's request as
  // the server saw it. The ASSERT on the count stops before a wrong number of records is examined.
  void expectCleanUpgrades(size_t count) {
    const auto records = upgrades();
    ASSERT_EQ(records.size(), count);
    for (const auto& record : records) {
      EXPECT_TRUE(record["violations"].empty()) << record.dump();
      EXPECT_EQ(record["outcome"], 101) << record.dump();
    }
  }

  std::unique_ptr<testsupport::ReferenceServer> server_;
};

TEST_F(WebSocketClientTest, JsonRpcPingIsAnsweredOverTheDefaultLinkAndTheBearerStaysOutOfLogs) {
  // Installed before the client exists and at debug level, so the constructor's URL lines are
  // captured too.
  LogCapture log(kLogDebug);
  JsonRpcClientOptions options;
  options.urls = {serverUrl(std::string("?token=") + kSecret)};
  options.loop = runner_->loop();
  auto rpc = std::make_shared<JsonRpcClient>(options);
  std::atomic<int> connected{0};
  rpc->connectedCallback = [&connected] { ++connected; };
  ASSERT_TRUE(rpc->start().ok());

  ASSERT_TRUE(waitUntil([&] { return connected > 0; }));
  // The log line is awaited because it shows that the ping went out as JSON-RPC and its answer
  // came back over this link.
  ASSERT_TRUE(waitUntil([&] { return log.count("========recv pong notification========") > 0; }));
  expectCleanUpgrades(1);
  const auto links = server_->call("GET", "connections");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_GE(links[0]["pongs"].get<int>(), 1);

  ASSERT_TRUE(runner_->run([&] { rpc->stop(); }));
  // Released on the loop thread and before connected goes out of scope, since the callback holds a
  // reference to it.
  runner_->run([&] { rpc.reset(); });
  // These two counts show that the URL was logged with its token masked. Without them the zero
  // below would also hold if nothing had been logged.
  EXPECT_GT(log.count("WebSocketClient url: "), 0u);
  EXPECT_GT(log.count("token=***"), 0u);
  EXPECT_EQ(log.count(kSecret), 0u);
}

TEST_F(WebSocketClientTest, UnansweredUpgradeTimesOutOnTheLoopClock) {
  // Accepts from its backlog and never answers.
  uint16_t port = 0;
  // A listening socket completes TCP connections in the kernel without accept(), so the client
  // connects, sends its upgrade and hears nothing.
  const int listener = boundLoopbackSocket(&port);
  ::listen(listener, 4);

  startClient({url(port)});
  // The timer is armed in the same step that sends the request. Moving the clock earlier would
  // leave it four seconds away from the new time.
  ASSERT_TRUE(waitUntil([&] {
    int state = 0;
    runner_->run([&] { state = client_->handshakeState(); });
    return state == WebSocketClient::kHandshakeSent;
  }));
  EXPECT_EQ(events_.errorCount(WebSocketTransport::kHandshakeTimeout), 0u);
  clock_.advanceMs(static_cast<int64_t>(WebSocketClient::kHandshakeTimeoutSeconds * 1000));
  // The empty timer gives the loop a reason to look at its timers again after the clock has moved.
  runner_->run([this] { runner_->loop()->runAfter(0.0, [] {}); });
  EXPECT_TRUE(waitUntil([&] { return events_.errorCount(WebSocketTransport::kHandshakeTimeout) == 1; }));
  EXPECT_EQ(events_.opens, 0);
  ::close(listener);
}

TEST_F(WebSocketClientTest, SecondUrlIsUsedWhenTheFirstRefuses) {
  constexpr double kShortFirstConnectTimeout = 0.5;
  // Two URLs that parse put the client in multi-address mode. The refused port comes first, so the
  // link can open only through the second entry.
  startClient({url(refusedPort()), serverUrl()}, kShortFirstConnectTimeout);
  EXPECT_TRUE(client_->multiAddress());
  // Let the first record's time-out expire on the manual clock.
  ASSERT_TRUE(waitUntil([&] {
    // Moved in small steps, because each stage of the fallback may arm its next timer only after
    // the previous one fired. The 0.5 s time-out takes five steps.
    clock_.advanceMs(100);
    runner_->run([this] { runner_->loop()->runAfter(0.0, [] {}); });
    return events_.opens > 0;
  }));
  expectCleanUpgrades(1);
  // Sends through the multi-address client, where connection_ is null, and the reply shows that
  // both directions work.
  ASSERT_TRUE(onLoop([&] { return client_->sendText(R"({"jsonrpc":"2.0","method":"ping"})"); }).ok());
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lock(events_.mutex);
    return !events_.messages.empty();
  }));
  std::lock_guard<std::mutex> lock(events_.mutex);
  EXPECT_EQ(nlohmann::json::parse(events_.messages.front())["method"], "pong");
}

// A close the owner asked for must be reported with lost set to false.
TEST_F(WebSocketClientTest, CloseEndsTheLinkOnceAndRefusesSends) {
  startClient({serverUrl()});
  ASSERT_TRUE(waitUntil([&] { return events_.opens > 0; }));
  expectCleanUpgrades(1);

  EXPECT_TRUE(onLoop([&] { return client_->close(); }).ok());
  ASSERT_TRUE(waitUntil([&] { return events_.closes > 0; }));
  EXPECT_EQ(events_.lostCloses, 0);
  // The link is down by now, and a second close is refused instead of being reported as a new one.
  EXPECT_EQ(onLoop([&] { return client_->close(); }).code(), WebSocketClient::kStatusAlreadyClosing);
  EXPECT_EQ(onLoop([&] { return client_->sendText("x"); }).code(), WebSocketClient::kStatusNotOpen);
}

// The service cuts an open link, which connectionDown reports as lost because the state was still
// open.
TEST_F(WebSocketClientTest, DroppedLinkIsLostAndReopensWhenTheOwnerAsks) {
  startClient({serverUrl()});
  ASSERT_TRUE(waitUntil([&] { return events_.opens > 0; }));

  server_->call("POST", "drop", {{"all", true}});
  ASSERT_TRUE(waitUntil([&] { return events_.closes > 0; }));
  EXPECT_EQ(events_.lostCloses, 1);
  // The client never reconnects by itself; the owner asks.
  EXPECT_TRUE(onLoop([&] { return client_->tryToReConnect(); }).ok());
  // A retry may wait on the loop's clock, so the clock is stepped until the second opening.
  ASSERT_TRUE(waitUntil([&] {
    clock_.advanceMs(100);
    runner_->run([this] { runner_->loop()->runAfter(0.0, [] {}); });
    return events_.opens > 1;
  }));
  // Two records in all: the first link's upgrade and a new one for the reopened link.
  expectCleanUpgrades(2);
  EXPECT_TRUE(onLoop([&] { return client_->sendText(R"({"jsonrpc":"2.0","method":"ping"})"); }).ok());
}

TEST_F(WebSocketClientTest, PingFrameEveryIntervalOnTheLoopClock) {
  LogCapture log(kLogDebug);
  startClient({serverUrl()});
  ASSERT_TRUE(waitUntil([&] { return events_.opens > 0; }));
  // Opening the link arms the heartbeat but sends no ping yet; the first one is due a full
  // interval later.
  EXPECT_EQ(log.count("WebSocket send ping message!"), 0u);

  clock_.advanceMs(static_cast<int64_t>(WebSocketClient::kHeartbeatIntervalSeconds * 1000));
  runner_->run([this] { runner_->loop()->runAfter(0.0, [] {}); });
  // The service's own count shows that the ping arrived as a frame, which the client's log line
  // alone would not.
  ASSERT_TRUE(waitUntil([&] {
    const auto links = server_->call("GET", "connections");
    return links.size() == 1 && links[0]["ws_pings"].get<int>() >= 1;
  }));
  // Exactly one, however long the polling took, because the clock moved by a single interval.
  EXPECT_EQ(log.count("WebSocket send ping message!"), 1u);
  EXPECT_EQ(events_.errorCount(WebSocketTransport::kHeartbeatTimeout), 0u);
}

TEST_F(WebSocketClientTest, NameLookupsPauseBetweenAttempts) {
  struct Case {
    const char* name;
    // 1000 is far beyond the limit of ten lookups and so stands for never.
    int failuresBeforeAnswer;
    bool opens;
  };
  const Case cases[] = {
      {"a name that never resolves: ten lookups a pause apart, then one error", 1000, false},
      {"a name that resolves on the third lookup is connected to", 2, true},
  };
  const auto pauseMs = static_cast<int64_t>(WebSocketClient::kDnsRetryDelaySeconds * 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogDebug);
    std::atomic<int> lookups{0};
    const int failures = c.failuresBeforeAnswer;
    auto resolve = [&lookups, failures](const std::string&, std::vector<Endpoint>* out) {
      // With two failures, calls one and two fail and the third supplies an address.
      if (++lookups <= failures) return kStatusUnknown;
      // Port 0 does no harm: the client takes the address alone and connects to the port from the
      // URL.
      out->emplace_back("127.0.0.1", 0);
      return kStatusSuccess;
    };
    Events events;
    ASSERT_TRUE(runner_->run([&] {
      client_ = std::make_shared<WebSocketClient>(
          runner_->loop(),
          std::vector<std::string>{"ws://signalling.test:" + std::to_string(server_->port()) + "/crovik"}, 2.0,
          resolve);
      events.attach(*client_);
      client_->start();
    }));
    // The first case gives min(1001, 10) = 10 lookups, the second min(3, 10) = 3.
    const int expectedLookups = std::min(failures + 1, static_cast<int>(WebSocketClient::kMaxDnsAttempts));
    for (int n = 1; n < expectedLookups; ++n) {
      // The message is logged just before the pause is armed, and advance() first lets that
      // callback finish. The " of" keeps lookup 1 from matching lookup 10.
      ASSERT_TRUE(waitUntil([&] { return log.count("failed, lookup " + std::to_string(n) + " of") == 1; }));
      EXPECT_EQ(lookups, n);  // the next lookup waits for the pause
      advance(pauseMs);
    }
    if (c.opens) {
      ASSERT_TRUE(waitUntil([&] { return events.opens == 1; }));
    } else {
      // The last failure takes another branch, with its own message and no new timer, so the loop
      // above stops one short of it.
      ASSERT_TRUE(waitUntil([&] { return events.errorCount(WebSocketTransport::kDnsResolverError) == 1; }));
      EXPECT_EQ(log.count("WebSocketClient::onDomainNameResolved dns failed"), 1u);
      // One more pause passes to show that no eleventh lookup follows.
      advance(pauseMs);
      runner_->run([] {});
    }
    EXPECT_EQ(lookups, expectedLookups);
    // The client's resolver refers to lookups and its callbacks to events, both local to this
    // round, so it is released before they go.
    runner_->run([this] { client_.reset(); });
  }
}

TEST_F(WebSocketClientTest, CloseDuringTheLookupPauseEndsTheLookups) {
  LogCapture log(kLogDebug);
  std::atomic<int> lookups{0};
  auto resolve = [&lookups](const std::string&, std::vector<Endpoint>*) {
    ++lookups;
    return kStatusUnknown;
  };
  ASSERT_TRUE(runner_->run([&] {
    client_ = std::make_shared<WebSocketClient>(runner_->loop(), std::vector<std::string>{"ws://signalling.test/crovik"},
                                                2.0, resolve);
    events_.attach(*client_);
    client_->start();
  }));
  ASSERT_TRUE(waitUntil([&] { return log.count("failed, lookup 1 of") == 1; }));
  // No TCP client exists yet, so close() only marks the link as closed and still returns OK.
  EXPECT_TRUE(onLoop([&] { return client_->close(); }).ok());
  advance(static_cast<int64_t>(WebSocketClient::kDnsRetryDelaySeconds * 1000));
  // The retry timer still fires, but queryName sees the close request and returns. The log line
  // checked next proves that the timer did run.
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(log.count("WebSocketClient::queryName link closed, no lookup"), 1u);
  EXPECT_EQ(events_.errorCount(WebSocketTransport::kDnsResolverError), 0u);
}

TEST_F(WebSocketClientTest, FragmentedMessageArrivesWholeAndOnce) {
  // Fragments are cut by bytes, so the Chinese text is split inside characters too.
  const std::string text =
      R"({"jsonrpc":"2.0","method":"participant","params":{"type":"join","userData":"张三 李四 王五","userId":"bob"}})";
  struct Case {
    const char* name;
    nlohmann::json request;
    std::string ping;  // empty: no ping between the fragments
  };
  const Case cases[] = {
      {"four fragments, each in its own read", {{"fragments", 4}, {"pause_ms", 20}}, ""},
      {"a ping between the fragments is answered", {{"fragments", 3}, {"pause_ms", 20}, {"ping", "mid-message"}},
       "mid-message"},
  };
  startClient({serverUrl()});
  ASSERT_TRUE(waitUntil([&] { return events_.opens > 0; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(events_.mutex);
      // Both cases share one link, so messages of the earlier case are removed first.
      events_.messages.clear();
    }
    nlohmann::json request = c.request;
    request["text"] = text;
    server_->call("POST", "fragments", request);
    // The marker goes out after the last fragment: once it is in, nothing of
    // the fragmented message can still come.
    const std::string marker = std::string("after ") + c.name;
    server_->call("POST", "push", {{"text", marker}});
    ASSERT_TRUE(waitUntil([&] { return messages().size() >= 2; }));
    // Exact equality covers three things: the text is whole, it came once, and it came before the
    // marker.
    EXPECT_EQ(messages(), (std::vector<std::string>{text, marker}));
    // A control frame may sit between fragments. The pong must carry its payload, and the message
    // checked above must not contain it.
    if (!c.ping.empty()) {
      ASSERT_TRUE(waitUntil([&] { return !server_->call("GET", "pongs").empty(); }));
      EXPECT_EQ(server_->call("GET", "pongs"), nlohmann::json::parse(R"([{"link":1,"payload":"mid-message"}])"));
    }
  }
  EXPECT_EQ(events_.errorCount(WebSocketTransport::kSocketError), 0u);
}

TEST_F(WebSocketClientTest, ServerPingPayloadComesBackInThePong) {
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"three letters", "abc"},
      {"empty payload", ""},
      {"largest control payload", std::string(125, 'p')},
  };
  startClient({serverUrl()});
  ASSERT_TRUE(waitUntil([&] { return events_.opens > 0; }));
  // The service keeps all pongs of the link, so the expected list grows with each case and the
  // whole history is compared.
  nlohmann::json expected = nlohmann::json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->call("POST", "ping", {{"payload", c.payload}});
    expected.push_back({{"link", 1}, {"payload", c.payload}});
    ASSERT_TRUE(waitUntil([&] { return server_->call("GET", "pongs").size() == expected.size(); }));
    EXPECT_EQ(server_->call("GET", "pongs"), expected);
  }
  EXPECT_TRUE(messages().empty());  // control frames are not messages
}

// One connection of a server whose answer to the upgrade the test writes.
class ScriptedUpgradeServer {
 public:
  // Against hangs only: no assertion depends on it.
  static constexpr int kSafetyMs = 10000;
  // An endless reply stops here when the client never hangs up.
  static constexpr size_t kEndlessBound = 4 * 1024 * 1024;

  // The constructor listens at once, so a client may connect before acceptRequest is called; the
  // connection waits in the backlog.
  ScriptedUpgradeServer() : listener_(boundLoopbackSocket(&port_)) { ::listen(listener_, 1); }
  ~ScriptedUpgradeServer() {
    // Stays -1 when no client was accepted, and then there is nothing to close.
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  ScriptedUpgradeServer(const ScriptedUpgradeServer&) = delete;
  ScriptedUpgradeServer& operator=(const ScriptedUpgradeServer&) = delete;

  uint16_t port() const { return port_; }

  // Takes the client's connection and reads its upgrade request; the accept
  // value for the key it carried, or empty when none came.
  std::string acceptRequest() {
    if (!readable(listener_)) return {};
    peer_ = ::accept(listener_, nullptr, nullptr);
    std::string request;
    char chunk[512];
    // The request may arrive in several pieces, so reading goes on until the empty line or until
    // nothing comes within the safety time.
    while (request.find("\r\n\r\n") == std::string::npos && readable(peer_)) {
      const ssize_t got = ::recv(peer_, chunk, sizeof(chunk), 0);
      if (got <= 0) return {};
      request.append(chunk, static_cast<size_t>(got));
    }
    constexpr std::string_view kKeyHeader = "Sec-WebSocket-Key: ";
    const size_t key = request.find(kKeyHeader);
    if (key == std::string::npos) return {};
    const size_t start = key + kKeyHeader.size();
    // The key is cut out up to its line end and turned into the value an honest server would
    // answer with.
    return WebSocketHandshake::acceptFor(request.substr(start, request.find("\r\n", start) - start));
  }

  // send() may take part of the data, so the rest is offered again. MSG_NOSIGNAL makes a client
  // that hung up show as false here instead of killing the test process with SIGPIPE.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // A status line and then header lines without end, until the client hangs
  // up; false when kEndlessBound bytes went out first.
  bool sendEndlessHeaders() {
    if (!send("HTTP/1.1 101 Switching Protocols\r\n")) return true;
    // Each line is 76 bytes, so the 16384-byte cap is passed at the 216th line. Sends may go on
    // succeeding after that while socket buffers fill, which is why the bound is so much larger.
    const std::string line = "X-Filler: " + std::string(64, 'f') + "\r\n";
    for (size_t sent = 0; sent < kEndlessBound; sent += line.size()) {
      if (!send(line)) return true;
    }
    return false;
  }

  // The client closed its end; whatever it still sends is read and dropped.
  bool clientClosed() {
    // Zero is an orderly close and a negative result an error such as a reset; both mean the
    // client is gone. False means it stayed silent but connected for the whole safety time.
    char chunk[512];
    while (readable(peer_)) {
      const ssize_t got = ::recv(peer_, chunk, sizeof(chunk), 0);
      if (got <= 0) return true;
    }
    return false;
  }

 private:
  static bool readable(int fd) {
    // poll also returns 1 for a hang-up or an error, and the recv or accept that follows then
    // reports it.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kSafetyMs) == 1;
  }

  // Must stay declared before listener_. Its initialiser sets 0 first and boundLoopbackSocket then
  // writes the real port; in the other order the 0 would overwrite it.
  uint16_t port_ = 0;
  const int listener_;
  int peer_ = -1;
};

// A 101 reply with the right accept value whose header block is `size` bytes.
std::string upgradeReplyOfSize(const std::string& accept, size_t size) {
  const std::string head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      accept + "\r\nX-Filler: ";
  const std::string end = "\r\n\r\n";
  // With a 28-character accept value the fixed parts take 137 and 4 bytes, so a size of 16384
  // needs 16243 filler bytes. The size must be at least those fixed parts, or the unsigned
  // subtraction wraps.
  return head + std::string(size - head.size() - end.size(), 'f') + end;
}

// An unmasked text frame, as a server sends it.
std::string serverTextFrame(const std::string& text) {
  // The length fits the single second byte only up to 125 bytes of text. "late" makes a frame of
  // six bytes, two of header and four of text.
  return std::string{static_cast<char>(WebSocketFrame::kFinBit | WebSocketFrame::kText),
                     static_cast<char>(text.size())} +
         text;
}

// A client against a scripted server.
class WebSocketUpgradeReplyTest : public LoopClientTest {
 protected:
  // This name hides the base overloads, so other calls have to name LoopClientTest explicitly.
  // server_ is built with the fixture and already listens here.
  void startClient() { LoopClientTest::startClient({url(server_.port())}); }

  ScriptedUpgradeServer server_;
};

struct OversizedReplyCase {
  const char* name;
  std::function<bool(ScriptedUpgradeServer&, const std::string& accept)> serve;  // true: the client hung up
  bool opens;
};
// Found by the test framework when it prints a parameter, so a failing case shows its name instead
// of raw bytes.
void PrintTo(const OversizedReplyCase& c, std::ostream* out) { *out << c.name; }

class WebSocketOversizedReplyTest : public WebSocketUpgradeReplyTest,
                                    public ::testing::WithParamInterface<OversizedReplyCase> {};

// The header block is capped: past the cap the client stops reading, hangs up
// and reports a failed upgrade at once, without waiting for the timer.
TEST_P(WebSocketOversizedReplyTest, HeaderBlockPastTheCapIsAFailedUpgrade) {
  const OversizedReplyCase& c = GetParam();
  startClient();
  const std::string accept = server_.acceptRequest();
  ASSERT_FALSE(accept.empty());
  std::atomic<bool> hungUp{false};
  // Serving runs on its own thread, because the endless reply can block in send() while the test
  // waits for the client's reaction.
  std::thread serving([&] { hungUp = c.serve(server_, accept); });
  if (c.opens) {
    // EXPECT and not ASSERT until the join: an early return would destroy a running thread object
    // and end the process.
    EXPECT_TRUE(waitUntil([&] { return events_.opens == 1; }));
  } else {
    EXPECT_TRUE(waitUntil([&] { return events_.errorCount(WebSocketTransport::kHandshakeTimeout) == 1; }));
  }
  serving.join();
  EXPECT_EQ(events_.opens, c.opens ? 1 : 0);
  // For the case that opens, serve's result says merely that the bytes were sent, so hungUp means
  // nothing there.
  if (c.opens) return;
  EXPECT_TRUE(hungUp) << "the client kept reading the reply";
  // refuseOversizedReply marks the close as expected before it drops the connection, so the error
  // is the one report of the failure.
  EXPECT_EQ(events_.lostCloses, 0) << "the owner was told already";
  // Moves past the moment the handshake timer would have fired, to show that it was cancelled.
  advance(static_cast<int64_t>(WebSocketClient::kHandshakeTimeoutSeconds * 1000));
  EXPECT_EQ(events_.errorCount(WebSocketTransport::kHandshakeTimeout), 1u) << "reported once";
}

// The first two cases sit on either side of the limit: 16384 bytes open the link and 16385 do not,
// although the second reply is complete and otherwise valid. The third never ends its header
// block.
INSTANTIATE_TEST_SUITE_P(
    Replies, WebSocketOversizedReplyTest,
    ::testing::Values(
        OversizedReplyCase{"HeaderBlockOfExactlyTheCapOpens",
                           [](ScriptedUpgradeServer& server, const std::string& accept) {
                             return server.send(
                                 upgradeReplyOfSize(accept, WebSocketClient::kMaxHandshakeReplyBytes));
                           },
                           true},
        OversizedReplyCase{"OneByteOverTheCapIsRefused",
                           [](ScriptedUpgradeServer& server, const std::string& accept) {
                             server.send(upgradeReplyOfSize(accept, WebSocketClient::kMaxHandshakeReplyBytes + 1));
                             return server.clientClosed();
                           },
                           false},
        OversizedReplyCase{"EndlessHeadersAreCut",
                           [](ScriptedUpgradeServer& server, const std::string&) {
                             return server.sendEndlessHeaders();
                           },
                           false}),
    [](const ::testing::TestParamInfo<OversizedReplyCase>& info) { return std::string(info.param.name); });

// Only an accepted upgrade opens a link: bytes after a refused or timed-out
// one are no frames, and a late reply opens nothing.
TEST_F(WebSocketUpgradeReplyTest, NothingIsReadAsFramesAfterAFailedUpgrade) {
  // Each case sends bytes that would produce a message if the decoder got them, so an empty
  // message list proves they were dropped.
  struct Case {
    const char* name;
    bool timeOutFirst;
    std::function<std::string(const std::string& accept)> bytes;
  };
  const Case cases[] = {
      {"the body of a refused upgrade", false,
       [](const std::string&) {
         // The six-byte body is itself a well-formed text frame, matching the Content-Length.
         return "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\n" + serverTextFrame("late");
       }},
      {"a frame after the upgrade timed out", true, [](const std::string&) { return serverTextFrame("late"); }},
      {"a reply after the upgrade timed out", true,
       [](const std::string& accept) {
         // A correct reply in every respect but its time, so lateness alone has to keep the link
         // shut.
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                accept + "\r\n\r\n" + serverTextFrame("late");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, log capture and events, so nothing from an earlier link can
    // satisfy a later check.
    ScriptedUpgradeServer server;
    LogCapture log(kLogDebug);
    Events events;
    LoopClientTest::startClient({url(server.port())}, 2.0, events);
    const std::string accept = server.acceptRequest();
    ASSERT_FALSE(accept.empty());
    if (c.timeOutFirst) {
      // The request has already arrived here, and advance() lets the callback that sent it finish
      // arming the timer before the clock moves.
      advance(static_cast<int64_t>(WebSocketClient::kHandshakeTimeoutSeconds * 1000));
      ASSERT_EQ(events.errorCount(WebSocketTransport::kHandshakeTimeout), 1u);
    }
    ASSERT_TRUE(server.send(c.bytes(accept)));
    const auto messages = [&events] {
      std::lock_guard<std::mutex> lock(events.mutex);
      return events.messages.size();
    };
    // Waits for either outcome, so a client that wrongly delivers the frame fails at the next line
    // without running into the wait's limit.
    EXPECT_TRUE(waitUntil([&] { return messages() > 0 || log.count("without an open link dropped") > 0; }));
    EXPECT_EQ(messages(), 0u);
    EXPECT_EQ(events.opens, 0);
    // Released while events is still alive, as its callbacks point there.
    runner_->run([this] { client_.reset(); });
  }
}

// The sender is the first column of a line, right-aligned.
std::string senderOf(const std::string& line) {
  const std::string column = line.substr(0, kLogSenderWidth);
  // For a column of blanks find_first_not_of gives npos, and min turns that into the column's
  // size, so the result is empty and substr does not throw.
  return column.substr(std::min(column.find_first_not_of(' '), column.size()));
}

// Each action provokes one known line from one class, and the sender column of that line is
// compared. The expected sender need not equal the class name, as the multi-address case shows.
TEST(WebSocketClientLogTest, EachClientOfTheLinkLogsUnderItsOwnName) {
  struct Case {
    const char* name;
    std::function<void(EventLoop*)> action;
    std::string line;
    std::string sender;
  };
  const Case cases[] = {
      {"the WebSocket client",
       [](EventLoop* loop) { WebSocketClient client(loop, {"ws://127.0.0.1:9/crovik"}, 2.0); },
       "WebSocketClient:ctor", "WebSocketClient"},
      {"the multi-address client", [](EventLoop* loop) { MultiAddressTcpClient client(loop, "test", {}); },
       "MultiAddressTcpClient::MultiAddressTcpClient[test] ctor", "MultiAddrTcpClient"},
      {"the resolver",
       [](EventLoop*) {
         std::vector<std::string> ipv4, ipv6;
         // The supplied resolve function fails at once, so no real lookup is made; the line is
         // logged all the same.
         DnsResolver::queryNameSync("srv1.test", ipv4, ipv6,
                                    [](const std::string&, std::vector<Endpoint>*) { return kStatusUnknown; });
       },
       "DnsResolver::queryNameSync srv1.test", "DnsResolver"},
  };
  LoopRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogInfo);
    ASSERT_TRUE(runner.run([&] { c.action(runner.loop()); }));
    const auto lines = log.matching(c.line);
    // Exactly one match is required, so the sender is read from the intended line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(senderOf(lines.front()), c.sender) << lines.front();
  }
}

}  // namespace
}  // namespace mervo::net
