#pragma once

// Test support: the reference RTC signalling service, one JSON-RPC client on
// the default WebSocket link to it, on a loop thread whose timers read a
// manual clock. Retry delays are crossed by moving the clock, never by
// waiting; what the service received is read from its record.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/crovik/stack/login/login.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/crovik/stack/room/attempt_test_support.h"
#include "mervo/common/foundation/state/state_table_checker.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik::testing {

// A native client's login to the room, with the protocol Login sends.
inline LoginParams loginParamsFor(const std::string& userId, const std::string& roomId,
                                  const std::string& userData = {}) {
  LoginParams p;
  p.userId = userId;
  p.userType = 1;
  p.roomId = roomId;
  p.appId = "app-1";
  p.permission = {true, true, true, true, false};
  p.userAgent = {"native", "2.0.1", "Linux", "6.1", "wifi", "isp", "loc", true, true, "dtls"};
  p.userData = userData;
  p.protocol = "1.0";
  return p;
}

class SignallingServiceFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::json;
  static constexpr const char* kRoom = "room-7b";
  static constexpr double kLoginTimeoutSeconds = 5.0;

  void SetUp() override { server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py"); }
  void TearDown() override {
    onLoop([this] {
      releaseOnLoop();
      login_.reset();
      if (rpc_) rpc_->stop();
      rpc_.reset();
    });
  }

  // Runs the task on the loop thread and waits for it; returns its value.
  template <typename Task>
  auto onLoop(Task task) -> decltype(task()) {
    if constexpr (std::is_void_v<decltype(task())>) {
      EXPECT_TRUE(runner_->run(std::move(task)));
    } else {
      std::optional<decltype(task())> value;
      EXPECT_TRUE(runner_->run([&] { value = task(); }));
      return value ? *value : decltype(task())();
    }
  }
  // Lets the test's own loop-thread objects go, on the loop thread.
  virtual void releaseOnLoop() {}

  // Moves the manual clock; two loop turns make sure timers due by then ran.
  void advanceMs(int64_t ms) {
    clock_.advanceMs(ms);
    onLoop([] {});
    onLoop([] {});
  }

  // A new link for the user; the service wants request ids prefixed with it.
  void connect(const std::string& userId) {
    onLoop([this] {
      login_.reset();  // it holds the old client by plain pointer
      if (rpc_) rpc_->stop();
    });
    mervo::JsonRpcClientOptions options;
    options.urls = {"ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik"};
    options.loop = runner_->loop();
    auto rpc = std::make_shared<mervo::JsonRpcClient>(options);
    rpc->setIdPrefix(userId);
    ASSERT_TRUE(rpc->start().ok());
    onLoop([this, rpc] { rpc_ = rpc; });
  }

  static LoginParams loginParams(const std::string& userId) { return loginParamsFor(userId, kRoom); }

  struct LoginOutcome {
    Login::LoginResult result;
    int32_t code;
    std::string roomId;
  };

  // A Login for the user over the current link, its outcomes recorded.
  void makeLogin(const std::string& userId) {
    onLoop([this, userId] {
      loginOutcomes_.clear();
      login_ = std::make_shared<Login>(
          Login::Options{loginParams(userId), rpc_.get(), kLoginTimeoutSeconds, runner_->loop()});
      login_->loginCallback = [this](Login::LoginResult r, const mervo::Status& s, const LoginResponseResult* reply) {
        loginOutcomes_.push_back({r, s.code(), reply ? reply->roomId : ""});
      };
    });
  }
  std::optional<LoginOutcome> waitForLoginOutcome() {
    if (!waitUntil([this] { return !loginOutcomes_.empty(); })) return std::nullopt;
    return onLoop([this] { return loginOutcomes_.front(); });
  }
  // Connects, logs in and waits for the success.
  void logIn(const std::string& userId) {
    connect(userId);
    makeLogin(userId);
    onLoop([this] { login_->login(); });
    const std::optional<LoginOutcome> outcome = waitForLoginOutcome();
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->result, Login::kLoginSuccess);
  }

  // Bounded wait for a condition read on the loop thread.
  bool waitUntil(const std::function<bool()>& condition) {
    return mervo::net::loop_test::waitUntil([&] { return onLoop(condition); });
  }
  // Waits until the text was logged `count` times, then one loop turn, so
  // whatever the logging step armed is in place before the clock moves.
  bool waitForLog(const std::string& text, int count) {
    const bool seen = mervo::net::loop_test::waitUntil([&] { return LogCapture::count(text) >= count; });
    onLoop([] {});
    return seen;
  }

  // The requests the service received, in order (pings are not recorded).
  Json receivedRequests() {
    Json out = Json::array();
    for (const Json& message : server_->call("GET", "messages"))
      if (message.value("kind", "") == "request") out.push_back(message);
    return out;
  }
  // "<method> <id named> <outcome>" per request; waits until the last
  // request has its outcome, so the line list is stable.
  std::vector<std::string> receivedTrail(const TrailKeys& keys, size_t atLeast) {
    Json requests;
    mervo::net::loop_test::waitUntil([&] {
      requests = receivedRequests();
      return requests.size() >= atLeast && !requests.back()["outcome"].is_null();
    });
    std::vector<std::string> out;
    for (const Json& request : requests)
      out.push_back(trailLine(request["json"], keys) + " " + request["outcome"].get<std::string>());
    return out;
  }
  void expectNoViolations() {
    for (const Json& request : receivedRequests()) EXPECT_TRUE(request["violations"].empty()) << request.dump();
  }

  // Lets `count` scripted errors be retried. After each, the clock stops one
  // millisecond short of the retry delay (nothing may go out yet), then
  // reaches it. Returns the id of every attempt, the first included.
  std::vector<std::string> driveRetries(int count, int stepMs, const std::string& warning,
                                        const std::function<std::string()>& currentId) {
    std::vector<std::string> ids = {onLoop(currentId)};
    for (int retry = 1; retry <= count; ++retry) {
      SCOPED_TRACE("retry " + std::to_string(retry));
      EXPECT_TRUE(waitForLog(warning, retry));
      advanceMs(static_cast<int64_t>(stepMs) * retry - 1);
      EXPECT_EQ(onLoop(currentId), ids.back()) << "went out before its delay";
      advanceMs(1);
      const std::string id = onLoop(currentId);
      EXPECT_NE(id, ids.back()) << "did not go out at its delay";
      ids.push_back(id);
    }
    return ids;
  }

  LogCapture logs_{mervo::kLogWarn};
  std::unique_ptr<testsupport::ReferenceServer> server_;
  mervo::ManualClock clock_{1000};
  std::unique_ptr<mervo::net::loop_test::LoopRunner> runner_ =
      std::make_unique<mervo::net::loop_test::LoopRunner>(clock_);
  // Loop-thread state: touched only inside onLoop.
  std::shared_ptr<mervo::JsonRpcClient> rpc_;
  std::shared_ptr<Login> login_;
  std::vector<LoginOutcome> loginOutcomes_;
};

}  // namespace crovik::testing
