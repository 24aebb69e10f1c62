/*
 * Drives the RPC client through a fake link on one thread, with a manual clock in place of real
 * time. The fixture builds a client whose factory hands back the fake, and the tests fire the
 * link's callbacks by hand to play the server and the network. Two records carry the results: the
 * texts the client sent, kept in the link, and the owner and reply callbacks that ran, kept as
 * strings in the fixture. A typical test starts and opens the link, provokes something, turns the
 * loop if a timer is involved, and compares both records whole, so that extra output fails as
 * surely as too little.
 */
#include "mervo/common/foundation/net/json_rpc_client.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mervo {

// Requests reach the loop side only through call(), which makes text ids;
// the tests hand in requests with ids of any kind here.
class JsonRpcClientTestAccess {
 public:
  // Passes empty callbacks, so these requests are followed through what is sent and not through a
  // recorded answer.
  static void callInLoop(JsonRpcClient& client, const nlohmann::json& request, bool cache) {
    client.callInLoop(request, {}, cache);
  }
};

namespace {

using Error = net::WebSocketTransport::ErrorType;
using nlohmann::json;

// Answers OK to everything and reports nothing by itself: close does not fire the close callback,
// and a reconnect attempt is merely counted. A test that wants an event calls the stored callback,
// on its own thread.
class FakeLink : public net::WebSocketTransport {
 public:
  void setOpenCallback(OpenCallback cb) override { open = std::move(cb); }
  void setMessageCallback(MessageCallback cb) override { message = std::move(cb); }
  void setErrorCallback(ErrorCallback cb) override { error = std::move(cb); }
  void setCloseCallback(CloseCallback cb) override { close_ = std::move(cb); }
  void setRetryCallback(RetryCallback cb) override { retry = std::move(cb); }
  Status start() override {
    ++starts;
    return Status::OK();
  }
  Status sendText(StringPiece text) override {
    // Stored as strings of their own so that a test can still read them after the call has
    // returned.
    sent.push_back(text.asString());
    return Status::OK();
  }
  Status close() override {
    ++closes;
    return Status::OK();
  }
  Status tryToReConnect() override {
    ++reconnects;
    return Status::OK();
  }

  OpenCallback open;
  MessageCallback message;
  ErrorCallback error;
  CloseCallback close_;
  RetryCallback retry;
  std::vector<std::string> sent;
  int starts = 0;
  int closes = 0;
  int reconnects = 0;
};

// Has no id, which makes it a notification in JSON-RPC. The default nlohmann object sorts its
// keys, so a dumped message can be compared with fixed text.
constexpr const char* kPing = R"({"jsonrpc":"2.0","method":"ping"})";

// The loop runs on the test thread, so loop tasks run inline; timers fire
// when the manual clock is advanced and the loop turns once.
class JsonRpcClientTest : public ::testing::Test {
 protected:
  // The level outlives a single test, so the old one is remembered here and put back by the
  // destructor.
  JsonRpcClientTest() : savedLevel_(logLevel()) { logSetLevel(kLogError); }
  ~JsonRpcClientTest() override { logSetLevel(savedLevel_); }

  void SetUp() override { makeClient(); }

  // Table tests call this for each row, so that neither state, events nor backoff carries over
  // from the row before.
  void makeClient() {
    events_.clear();
    // The link stays null until the factory runs during start; without the reset an idle row would
    // look at the former row's link.
    link_.reset();
    JsonRpcClientOptions options;
    options.urls = {"ws://127.0.0.1:1/crovik"};
    options.loop = &loop_;
    // The fixture and the client share the same fake, which lets a test play network events after
    // the client has taken the link.
    options.transportFactory = [this](net::EventLoop*, const std::vector<std::string>& urls, double timeout) {
      EXPECT_EQ(urls.size(), 1u);
      // The options leave the time-out alone, so the default has to arrive here.
      EXPECT_EQ(timeout, 2.0);
      link_ = std::make_shared<FakeLink>();
      return link_;
    };
    client_ = std::make_shared<JsonRpcClient>(options);
    client_->connectedCallback = [this] { events_.push_back("connected"); };
    client_->connectionLostCallback = [this] { events_.push_back("lost"); };
    client_->connectionRecoveryCallback = [this] { events_.push_back("recovered"); };
    client_->connectionRetryCallback = [this] { events_.push_back("retry"); };
    client_->notificationCallback = [this](const json* m) { events_.push_back("notification " + m->dump()); };
    client_->requestCallback = [this](const json* m) { events_.push_back("request " + m->dump()); };
  }

  // The clock jumps in one step and the loop turns once afterwards: advance(10000) on an open link
  // gives one heartbeat, and advance(0) runs what is due already.
  void advance(int64_t ms) {
    clock_.advanceMs(ms);
    // A timer due now keeps the poll short; all due timers fire in that turn.
    loop_.runAfter(0.0, [this] { loop_.quit(); });
    loop_.loop();
  }
  void startAndOpen() {
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(client_->start().ok());
    ASSERT_TRUE(link_);
    link_->open();
    // Drops the "connected" entry. The sent texts are kept, so the opening ping is at index 0 and
    // a test's first request at index 1.
    events_.clear();
  }
  void loseLink() {
    // This error also ends a reconnect under way without starting another, unlike a socket error,
    // which retries at once when the link is already lost. Tests can therefore repeat the call
    // before each tryReconnect.
    link_->error(Error::kHandshakeTimeout);
    ASSERT_EQ(client_->state(), JsonRpcClient::kLost);
  }
  JsonRpcClient::RpcResponseCallbacks recorder(const std::string& name) {
    // The name is captured by value because the callbacks run long after the argument is gone.
    // Both dereference their pointer, so a null result or error would crash the test.
    return {[this, name](const json* r) { events_.push_back(name + " ok " + r->dump()); },
            [this, name](const json* e) { events_.push_back(name + " error " + e->dump()); }};
  }
  // Throws if nothing was sent at that index or if the id is not a string, which fails the test at
  // once.
  std::string idOf(size_t sentIndex) { return json::parse(link_->sent.at(sentIndex))["id"].get<std::string>(); }

  const int savedLevel_;
  // Declaration order matters: the loop is built on the clock, and since members are destroyed in
  // reverse, the client goes before the loop it points to.
  ManualClock clock_{1000};
  net::EventLoop loop_{clock_};
  std::shared_ptr<FakeLink> link_;
  std::shared_ptr<JsonRpcClient> client_;
  std::vector<std::string> events_;
};

TEST_F(JsonRpcClientTest, RequestEnvelopeAndIds) {
  startAndOpen();
  // The keys are given out of order on purpose: the expected text has alpha before zeta, and the
  // Chinese characters unescaped.
  const json params = {{"zeta", 1}, {"alpha", "中文"}};
  ASSERT_TRUE(client_->call("login", {}, &params, true).ok());
  ASSERT_TRUE(client_->call("logout", {}, nullptr, false).ok());
  ASSERT_EQ(link_->sent.size(), 3u);
  EXPECT_EQ(link_->sent[0], kPing);
  const std::string first = idOf(1);
  EXPECT_EQ(link_->sent[1],
            R"({"id":")" + first + R"(","jsonrpc":"2.0","method":"login","params":{"alpha":"中文","zeta":1}})");
  EXPECT_EQ(link_->sent[2], R"({"id":")" + idOf(2) + R"(","jsonrpc":"2.0","method":"logout","params":null})");
  // No prefix is set, so the id begins with the separator. The part after the last underscore is
  // the sequence number, which starts at 1; the part between is left unchecked.
  EXPECT_EQ(first.front(), '_');
  EXPECT_EQ(first.substr(first.rfind('_')), "_1");
  EXPECT_EQ(idOf(2).substr(idOf(2).rfind('_')), "_2");
}

// The byte 0xff never occurs in valid UTF-8, and a plain dump() would throw on it.
TEST_F(JsonRpcClientTest, BadUtf8InParamsIsReplacedNotThrown) {
  startAndOpen();
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  const json params = {{"userName", std::string("a\xff" "b")}};
  ASSERT_TRUE(client_->call("login", {}, &params, true).ok());
  ASSERT_EQ(link_->sent.size(), 2u);
  const json sent = json::parse(link_->sent.back());
  EXPECT_EQ(sent["method"], "login");
  // The bytes ef bf bd are U+FFFD, the replacement character, in UTF-8. The letters around the bad
  // byte survive.
  EXPECT_EQ(sent["params"]["userName"].get<std::string>(), "a\xef\xbf\xbd" "b");
}

// Runs an operation in a state that forbids it and checks code, text and silence on the link.
TEST_F(JsonRpcClientTest, RefusalsCarry70013AndTheirText) {
  struct Case {
    const char* name;
    std::function<Status(JsonRpcClient&)> operation;
    int prepare;  // 0 idle, 1 open, 2 stopped, 3 lost with a retry pending
    const char* message;
  };
  const std::vector<Case> cases = {
      {"call before start", [](JsonRpcClient& c) { return c.call("login", {}, nullptr, true); }, 0,
       "rpc client not start or stopped, forbid sending messages"},
      {"call after stop", [](JsonRpcClient& c) { return c.call("login", {}, nullptr, true); }, 2,
       "rpc client not start or stopped, forbid sending messages"},
      {"second start", [](JsonRpcClient& c) { return c.start(); }, 1,
       "rpc client has started or stopped, can not start again"},
      {"stop when idle", [](JsonRpcClient& c) { return c.stop(); }, 0, "rpc client not start or stopped, can not stop"},
      {"resend when idle", [](JsonRpcClient& c) { return c.sendCacheRequests(); }, 0,
       "rpc client not start or stopped, forbid sending messages"},
      {"retry while open", [](JsonRpcClient& c) { return c.tryReconnect(true); }, 1,
       "rpc client connection not lost, can not retry"},
      {"retry while one is pending", [](JsonRpcClient& c) { return c.tryReconnect(true); }, 3,
       "rpc client is in trying reconnect, do not repeat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeClient();
    // Stopped and lost are both reached from an open link, so values 2 and 3 pass through here
    // first.
    if (c.prepare >= 1) startAndOpen();
    if (c.prepare == 2) {
      ASSERT_TRUE(client_->stop().ok());
    }
    if (c.prepare == 3) {
      loseLink();
      // Leaves a retry waiting on its 500 ms timer. The clock is not moved, so it is still pending
      // when the row's operation runs.
      ASSERT_TRUE(client_->tryReconnect(true).ok());
    }
    // An idle row has no link at all, which counts as nothing sent.
    const size_t sentBefore = link_ ? link_->sent.size() : 0;
    const Status status = c.operation(*client_);
    EXPECT_EQ(status.code(), JsonRpcClient::kStatusRefused);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(link_ ? link_->sent.size() : 0, sentBefore);
  }
}

// The queue keeps call order: login and subscribe go out as they were made, followed by the first
// ping.
TEST_F(JsonRpcClientTest, CachedRequestsWaitForTheFirstOpen) {
  ASSERT_TRUE(client_->start().ok());
  ASSERT_TRUE(client_->call("login", {}, nullptr, true).ok());
  EXPECT_FALSE(client_->call("publish", {}, nullptr, false).ok());  // refused: not open, not cached
  ASSERT_TRUE(client_->call("subscribe", {}, nullptr, true).ok());
  EXPECT_TRUE(link_->sent.empty());
  // Replaces the fixture's callback to look at the link from inside it: the owner hears of the
  // connection before the queue is sent.
  client_->connectedCallback = [this] {
    events_.push_back("connected");
    EXPECT_TRUE(link_->sent.empty());
  };
  link_->open();
  ASSERT_EQ(link_->sent.size(), 3u);
  EXPECT_EQ(json::parse(link_->sent[0])["method"], "login");
  EXPECT_EQ(json::parse(link_->sent[1])["method"], "subscribe");
  EXPECT_EQ(link_->sent[2], kPing);
  EXPECT_EQ(events_, std::vector<std::string>{"connected"});
  EXPECT_TRUE(client_->ready());
}

// Ten texts go in and six events come out. An id together with a method is a request; no id makes
// a notification, even with a result; a string id without a method is matched to a waiting call.
// The second login reply, the text that is not JSON and the two replies with the number 7 raise no
// event.
TEST_F(JsonRpcClientTest, IncomingMessagesAreRouted) {
  startAndOpen();
  ASSERT_TRUE(client_->call("login", recorder("login"), nullptr, true).ok());
  ASSERT_TRUE(client_->call("publish", recorder("publish"), nullptr, false).ok());
  const std::string loginId = idOf(1);
  const std::string publishId = idOf(2);
  const std::vector<std::string> texts = {
      R"({"jsonrpc":"2.0","id":")" + loginId + R"(","result":{"room":1}})",
      R"({"jsonrpc":"2.0","id":")" + loginId + R"(","result":{"again":1}})",  // already answered
      R"({"jsonrpc":"2.0","id":")" + publishId + R"(","error":{"code":-1}})",
      R"({"jsonrpc":"2.0","id":"x","method":"pong"})",
      R"({"jsonrpc":"2.0","result":{}})",
      R"({"jsonrpc":"2.0","method":"participant","params":{}})",
      "not json",
      R"({"jsonrpc":"2.0","id":7,"result":{}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-1}})",
      R"({"jsonrpc":"2.0","id":8,"method":"offer","params":{}})",
  };
  for (const std::string& text : texts) link_->message(text);
  EXPECT_EQ(events_, (std::vector<std::string>{
                         "login ok {\"room\":1}",
                         "publish error {\"code\":-1}",
                         "request {\"id\":\"x\",\"jsonrpc\":\"2.0\",\"method\":\"pong\"}",
                         "notification {\"jsonrpc\":\"2.0\",\"result\":{}}",
                         "notification {\"jsonrpc\":\"2.0\",\"method\":\"participant\",\"params\":{}}",
                         "request {\"id\":8,\"jsonrpc\":\"2.0\",\"method\":\"offer\",\"params\":{}}",
                     }));
  // The answered request is no longer unanswered: nothing is re-sent.
  link_->sent.clear();
  ASSERT_TRUE(client_->sendCacheRequests().ok());
  EXPECT_TRUE(link_->sent.empty());
}

// A JSON-RPC id may be a number, or anything else: keeping a request for its
// answer and for a resend never throws on the loop thread.
TEST_F(JsonRpcClientTest, RequestIdsThatAreNoTextAreKeptAndResent) {
  struct Row {
    const char* proves;
    // JSON allows these values in the id member, yet the client's own ids are strings, so its
    // reply matching works on strings.
    json id;
  };
  const Row rows[] = {
      {"a number", 7},
      {"a negative number", -3},
      {"a floating number", 2.5},
      {"an object", {{"n", 1}}},
      {"null", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    makeClient();
    startAndOpen();
    const json request = {{"jsonrpc", "2.0"}, {"method", "publish"}, {"params", nullptr}, {"id", row.id}};
    // The loop belongs to the test thread, so the request has been sent by the time this returns.
    JsonRpcClientTestAccess::callInLoop(*client_, request, true);
    ASSERT_EQ(link_->sent.size(), 2u);  // the first ping, then the request
    EXPECT_EQ(json::parse(link_->sent[1]), request);
    link_->message(json{{"jsonrpc", "2.0"}, {"id", row.id}, {"result", json::object()}}.dump());  // unmatchable
    link_->sent.clear();
    ASSERT_TRUE(client_->sendCacheRequests().ok());
    // The reply carried the same id but could not be matched, so the request still counts as
    // unanswered and goes out again.
    ASSERT_EQ(link_->sent.size(), 1u) << "kept for the resend";
    EXPECT_EQ(json::parse(link_->sent[0]), request);
  }
}

// Traced: the ping sent on open is answered, so 10 s later a second one goes out. It gets no
// answer, and at 20 s the count of one missed heartbeat reaches the limit. At 30 s nothing more
// happens.
TEST_F(JsonRpcClientTest, HeartbeatDeclaresTheLinkLost) {
  startAndOpen();
  EXPECT_EQ(link_->sent, std::vector<std::string>{kPing});
  // Without an id a pong is taken by the heartbeat and never reaches the notification callback, as
  // the empty event list further down shows.
  link_->message(R"({"jsonrpc":"2.0","method":"pong"})");
  advance(10000);  // answered: a new ping
  EXPECT_EQ(link_->sent.size(), 2u);
  EXPECT_TRUE(events_.empty());
  advance(10000);  // unanswered
  EXPECT_EQ(events_, std::vector<std::string>{"lost"});
  EXPECT_EQ(client_->state(), JsonRpcClient::kLost);
  advance(10000);  // the heartbeat is stopped
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(link_->sent.size(), 2u);
}

// Shows which link events count as a loss. A close matters only once the link has been open, while
// a handshake time-out counts before that too; a resolution failure leaves an open link alone.
TEST_F(JsonRpcClientTest, LinkEventsByState) {
  struct Case {
    const char* name;
    bool open;
    std::function<void(FakeLink&)> event;
    int state;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"close of an open link is a loss", true, [](FakeLink& l) { l.close_(true); }, JsonRpcClient::kLost, {"lost"}},
      {"close before the first open changes nothing", false, [](FakeLink& l) { l.close_(true); },
       JsonRpcClient::kStarted, {}},
      {"socket error of an open link is a loss", true, [](FakeLink& l) { l.error(Error::kSocketError); },
       JsonRpcClient::kLost, {"lost"}},
      {"handshake time-out before the first open is a loss", false,
       [](FakeLink& l) { l.error(Error::kHandshakeTimeout); }, JsonRpcClient::kLost, {"lost"}},
      {"resolution failure changes nothing", true, [](FakeLink& l) { l.error(Error::kDnsResolverError); },
       JsonRpcClient::kOpen, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeClient();
    ASSERT_TRUE(client_->start().ok());
    if (c.open) link_->open();
    // Opening recorded "connected", which is not part of the row's outcome.
    events_.clear();
    c.event(*link_);
    EXPECT_EQ(client_->state(), c.state);
    EXPECT_EQ(events_, c.events);
  }
}

// Follows one cached request through several failed reconnects, a recovery, a resend and its
// answer.
TEST_F(JsonRpcClientTest, ReconnectDelaysGrowAndRecoveryResends) {
  startAndOpen();
  ASSERT_TRUE(client_->call("publish", recorder("publish"), nullptr, true).ok());
  const std::string publishId = idOf(1);
  struct Step {
    bool backoff;
    int delayMs;
  };
  // Each backoff adds 500 ms to the delay before it; the false step brings it to 0, so the next
  // backoff begins at 500 again and not at 2000.
  const std::vector<Step> steps = {{true, 500}, {true, 1000}, {true, 1500}, {false, 0}, {true, 500}};
  int reconnects = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.delayMs);
    // Ends the attempt of the previous step; otherwise tryReconnect would be refused as a repeat.
    loseLink();
    ASSERT_TRUE(client_->tryReconnect(step.backoff).ok());
    EXPECT_EQ(client_->reconnectDelayMs(), step.delayMs);
    if (step.delayMs > 0) {
      // One millisecond short of the delay nothing may happen; the next advance completes it and
      // the attempt is made.
      advance(step.delayMs - 1);
      EXPECT_EQ(link_->reconnects, reconnects);
    }
    advance(1);
    EXPECT_EQ(link_->reconnects, ++reconnects);
  }
  // A socket error while lost retries at once, by itself.
  link_->error(Error::kSocketError);
  // Five steps and this one make six attempts. The loop is not turned, so the retry happened
  // within the error callback.
  EXPECT_EQ(link_->reconnects, ++reconnects);
  link_->retry();
  events_.clear();
  link_->sent.clear();
  // Opening after a loss reports "recovered" where the first open reports "connected".
  link_->open();
  EXPECT_EQ(events_, std::vector<std::string>{"recovered"});
  // Just the ping goes out by itself: the unanswered publish waits until the owner asks for the
  // resend.
  EXPECT_EQ(link_->sent, std::vector<std::string>{kPing});
  ASSERT_TRUE(client_->sendCacheRequests().ok());
  ASSERT_EQ(link_->sent.size(), 2u);
  // The resend keeps the first id, which is how the reply still finds the callback registered
  // before the loss.
  EXPECT_EQ(idOf(1), publishId);
  link_->message(R"({"jsonrpc":"2.0","id":")" + publishId + R"(","result":{}})");
  EXPECT_EQ(events_.back(), "publish ok {}");
}

TEST_F(JsonRpcClientTest, DelayNeverExceedsTheCeiling) {
  startAndOpen();
  // The delay after n attempts is 500 * n ms, so the twentieth reaches 10000 and the last five
  // show that it stays there.
  for (int i = 0; i < 25; ++i) {
    loseLink();
    ASSERT_TRUE(client_->tryReconnect(true).ok());
    EXPECT_LE(client_->reconnectDelayMs(), JsonRpcClient::kMaxReconnectDelayMs);
    // The ceiling is at least as long as any delay here, so the pending attempt is certain to have
    // fired before the next round.
    advance(JsonRpcClient::kMaxReconnectDelayMs);
  }
  EXPECT_EQ(client_->reconnectDelayMs(), JsonRpcClient::kMaxReconnectDelayMs);
}

// Stopping wins over a waiting retry: the timer's moment passes without an attempt.
TEST_F(JsonRpcClientTest, StopWhileAReconnectIsPending) {
  startAndOpen();
  loseLink();
  ASSERT_TRUE(client_->tryReconnect(true).ok());
  ASSERT_TRUE(client_->stop().ok());
  advance(JsonRpcClient::kReconnectStepMs);
  EXPECT_EQ(link_->closes, 1);
  EXPECT_EQ(link_->reconnects, 0);
  // An open that arrives late must not bring a stopped client back to life.
  link_->open();
  EXPECT_EQ(client_->state(), JsonRpcClient::kStopped);
}

// Compared as whole text with the dumped error, so the members stand in sorted order. The code is
// kStatusRefused, the same as in a refused Status.
constexpr const char* kNotOpenError = R"({"code":70013,"message":"rpc client connection not open, request not sent"})";
constexpr const char* kStoppedError = R"({"code":70013,"message":"rpc client stopped, request not answered"})";

// Describes one call: the link's condition when it is made, whether it is cached, whether the
// client is stopped afterwards, and what the caller must hear.
struct UnansweredCase {
  const char* name;
  int prepare;  // 0 started, never open; 1 open; 2 lost
  bool cache;
  bool stop;
  // The result of call itself. It can be true while an error is still expected, when the failure
  // comes later through stop.
  bool statusOk;
  const char* error;  // the error the callback gets, or nullptr for none
};

// One fixture per row: a loop that has run and quit refuses queued tasks
// until it runs again, which would swallow the stop of a second row.
class JsonRpcClientUnansweredTest : public JsonRpcClientTest, public ::testing::WithParamInterface<UnansweredCase> {};

// Whatever cannot be answered any more is answered with an error, once.
TEST_P(JsonRpcClientUnansweredTest, FailsItsCallbackOnce) {
  const UnansweredCase& c = GetParam();
  ASSERT_TRUE(client_->start().ok());
  if (c.prepare >= 1) link_->open();
  if (c.prepare == 2) loseLink();
  events_.clear();
  // An uncached call on a link that is not open is told twice over: the status is a refusal and
  // the error callback has run.
  EXPECT_EQ(client_->call("publish", recorder("publish"), nullptr, c.cache).ok(), c.statusOk);
  if (c.stop) {
    ASSERT_TRUE(client_->stop().ok());
    // Turns the loop once without moving time, so that work left queued by stop is done and a
    // second error would show.
    advance(0);
  }
  std::vector<std::string> expected;
  if (c.error) expected.push_back(std::string("publish error ") + c.error);
  // Comparing the whole list is what proves "once": a repeated error would make it longer, and a
  // call that merely waits must leave it empty.
  EXPECT_EQ(events_, expected);
}

// The first two rows fail at once because nothing was sent or kept. The third waits for an open,
// and the last three fail when stop ends the hope of an answer. The row names become test names,
// so they use letters alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRpcClientUnansweredTest,
    ::testing::Values(UnansweredCase{"UncachedBeforeTheFirstOpen", 0, false, false, false, kNotOpenError},
                      UnansweredCase{"UncachedWhileTheLinkIsLost", 2, false, false, false, kNotOpenError},
                      UnansweredCase{"CachedBeforeTheFirstOpenWaits", 0, true, false, true, nullptr},
                      UnansweredCase{"UncachedSentThenStop", 1, false, true, true, kStoppedError},
                      UnansweredCase{"CachedWhileLostThenStop", 2, true, true, true, kStoppedError},
                      UnansweredCase{"CachedBeforeTheFirstOpenThenStop", 0, true, true, true, kStoppedError}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

// A resolution failure is ignored on an open link, but during a reconnect it is the end of the
// attempt and must be reported, or the owner would never know to try again.
TEST_F(JsonRpcClientTest, AReconnectThatCannotResolveEndsAndIsReportedAsALoss) {
  startAndOpen();
  loseLink();
  ASSERT_TRUE(client_->tryReconnect(false).ok());
  // A retry without backoff is due immediately, so turning the loop is enough.
  advance(0);
  ASSERT_EQ(link_->reconnects, 1);
  events_.clear();
  link_->error(Error::kDnsResolverError);
  EXPECT_EQ(events_, std::vector<std::string>{"lost"});
  EXPECT_EQ(client_->state(), JsonRpcClient::kLost);
  EXPECT_TRUE(client_->tryReconnect(true).ok()) << "the ended reconnect no longer blocks a new one";
  // The first error ends the new reconnect even though its 500 ms timer has not fired; the second
  // finds none under way and adds no report.
  link_->error(Error::kDnsResolverError);
  link_->error(Error::kDnsResolverError);
  EXPECT_EQ(events_, (std::vector<std::string>{"lost", "lost"})) << "one report per ended reconnect";
}


// What a signalling link carries: both sides' ICE passwords and fingerprints
// in the offer and the answer, a bearer token in the login's user data.
constexpr const char* kOfferPwd = "offerPwd8Fq2LmZx0Yt5Hc3Wd";
// The values differ from one another, so a failure message tells which one was logged.
constexpr const char* kAnswerPwd = "answerPwd4Rk7NbVe1Qs9Jg";
constexpr const char* kOfferFingerprint = "4F:2A:9C:11:D0:7E:36:B8";
constexpr const char* kAnswerFingerprint = "E1:5B:07:C4:92:3D:AF:68";
constexpr const char* kBearerToken = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.Zm9v";

// Puts both values in the middle of one long JSON string. They have no member name of their own
// there, so masking has to look inside the text.
std::string sdpWith(const std::string& password, const std::string& fingerprint) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:u1\r\n"
         "a=ice-pwd:" + password + "\r\na=fingerprint:sha-256 " + fingerprint + "\r\na=setup:actpass\r\n";
}

json secretParams() {
  // The token appears twice, once as the token member and once behind "Bearer " in a member named
  // header, so masking by the one name would not be enough.
  return {{"sdp", sdpWith(kOfferPwd, kOfferFingerprint)},
          {"streamId", "s1"},
          {"userData", {{"token", kBearerToken}, {"header", std::string("Bearer ") + kBearerToken}}}};
}

json secretResult() {
  return {{"sdp", sdpWith(kAnswerPwd, kAnswerFingerprint)}, {"streamId", "s1"}};
}

// Takes a different route to the log in each row: sending, queueing, resending, receiving, and
// messages that are refused or cannot be parsed.
TEST_F(JsonRpcClientTest, LoggedBodiesCarryNoSecrets) {
  struct Case {
    const char* name;
    // Info is enough for most rows; the default success callback writes its line at debug level.
    int level;
    std::function<void()> run;
    const char* line;  // the line that comes before the body
  };
  const auto message = [this](const json& m) { link_->message(m.dump()); };
  const Case cases[] = {
      {"a request sent on an open link", kLogInfo,
       [this] {
         // Earlier requests would add lines of their own, so each row opens a new link and makes a
         // single call.
         startAndOpen();
         const json params = secretParams();
         client_->call("publish", {}, &params, false);
       },
       "========send request========"},
      {"a request held until the first open", kLogInfo,
       [this] {
         // The link is not open yet, so login is queued and logged under the caching line when the
         // open arrives.
         client_->start();
         const json params = secretParams();
         client_->call("login", {}, &params, true);
         link_->open();
       },
       "========send caching request(cached before network connect or recovery)========"},
      {"a request sent again after a recovery", kLogInfo,
       [this] {
         startAndOpen();
         const json params = secretParams();
         client_->call("subscribe", {}, &params, true);
         loseLink();
         // The link comes back without tryReconnect; the open callback alone is enough to recover
         // a lost client.
         link_->open();
         client_->sendCacheRequests();
       },
       "========send request(sent, but response has not received)========"},
      {"a reply with the answer", kLogInfo,
       [this, message] {
         startAndOpen();
         const json params = secretParams();
         client_->call("publish", recorder("publish"), &params, false);
         message({{"jsonrpc", "2.0"}, {"id", idOf(1)}, {"result", secretResult()}});
       },
       "====jsonrpcclient receive message====="},
      {"a notification", kLogInfo,
       [this, message] {
         startAndOpen();
         message({{"jsonrpc", "2.0"}, {"method", "participant"}, {"params", secretParams()}});
       },
       "====jsonrpcclient receive message====="},
      {"a request of the server", kLogInfo,
       [this, message] {
         startAndOpen();
         message({{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "offer"}, {"params", secretParams()}});
       },
       "====jsonrpcclient receive message====="},
      {"a reply whose id is no string", kLogInfo,
       [this, message] {
         startAndOpen();
         // A numeric id matches no call, but the body is still logged with the complaint, so it
         // needs masking too.
         message({{"jsonrpc", "2.0"}, {"id", 7}, {"result", secretResult()}});
       },
       "message struct is error: id is not a string"},
      {"a message cut short, logged as raw text", kLogInfo,
       [this] {
         startAndOpen();
         const std::string whole = json{{"jsonrpc", "2.0"}, {"method", "stream"}, {"params", secretParams()}}.dump();
         // Cutting two characters removes the last two closing braces. The strings inside are
         // whole, but the text no longer parses and is logged as it came.
         link_->message(whole.substr(0, whole.size() - 2));
       },
       "message struct is error: "},
      {"a message cut inside the token member, which the parser's message quotes", kLogInfo,
       [this] {
         startAndOpen();
         const std::string whole = json{{"jsonrpc", "2.0"}, {"method", "stream"}, {"params", secretParams()}}.dump();
         // Sorted keys put header before token, so rfind finds the token member. The cut falls
         // right after its value and before the closing quote, leaving the parser inside an
         // unfinished string.
         link_->message(whole.substr(0, whole.rfind(kBearerToken) + std::string_view(kBearerToken).size()));
       },
       "message struct is error: "},
      {"a reply nobody asked to see, at debug level", kLogDebug,
       [this, message] {
         startAndOpen();
         const json params = secretParams();
         // With empty callbacks the default success callback gets the result and logs it.
         client_->call("publish", {}, &params, false);
         message({{"jsonrpc", "2.0"}, {"id", idOf(1)}, {"result", secretResult()}});
       },
       "defaultSuccessCallback: success: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeClient();
    // Created after makeClient and before the row runs; it takes the row's level, as the fixture's
    // error level would hold these lines back.
    net::loop_test::LogCapture log(c.level);
    c.run();
    // Without this check a row that logged nothing would pass the search for secrets below.
    ASSERT_EQ(log.count(c.line), 1u) << "the body's line was not logged";
    EXPECT_GT(log.count(std::string(kLogMask)), 0u) << "the body was not logged masked";
    for (const char* secret : {kOfferPwd, kAnswerPwd, kOfferFingerprint, kAnswerFingerprint, kBearerToken}) {
      // Looks for all five values in every row, whichever the row used, and in the whole capture,
      // not just the line named.
      EXPECT_EQ(log.count(secret), 0u) << secret << " reached the log";
    }
  }
}

}  // namespace
}  // namespace mervo
