#pragma once

// Test support: a JSON-RPC client over a fake link on a loop that runs on the
// test thread with a manual clock, plus helpers to read what was sent and to
// answer it.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/websocket_transport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace crovik::testing {

class FakeLink : public mervo::net::WebSocketTransport {
 public:
  void setOpenCallback(OpenCallback cb) override { open = std::move(cb); }
  void setMessageCallback(MessageCallback cb) override { message = std::move(cb); }
  void setErrorCallback(ErrorCallback cb) override { error = std::move(cb); }
  void setCloseCallback(CloseCallback cb) override { close_ = std::move(cb); }
  void setRetryCallback(RetryCallback cb) override { retry = std::move(cb); }
  mervo::Status start() override { return mervo::Status::OK(); }
  mervo::Status sendText(mervo::StringPiece text) override {
    sent.push_back(text.asString());
    return mervo::Status::OK();
  }
  mervo::Status close() override { return mervo::Status::OK(); }
  mervo::Status tryToReConnect() override { return mervo::Status::OK(); }

  OpenCallback open;
  MessageCallback message;
  ErrorCallback error;
  CloseCallback close_;
  RetryCallback retry;
  std::vector<std::string> sent;
};

class RpcFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  RpcFixture() : savedLevel_(mervo::logLevel()) {
    mervo::logSetLevel(mervo::kLogError);
    mervo::JsonRpcClientOptions options;
    options.urls = {"ws://127.0.0.1:1/crovik"};
    options.loop = &loop_;
    options.transportFactory = [this](mervo::net::EventLoop*, const std::vector<std::string>&, double) {
      link_ = std::make_shared<FakeLink>();
      return link_;
    };
    client_ = std::make_shared<mervo::JsonRpcClient>(options);
  }
  ~RpcFixture() override {
    client_->stop();
    mervo::logSetLevel(savedLevel_);
  }

  void startAndOpen() {
    ASSERT_TRUE(client_->start().ok());
    ASSERT_TRUE(link_);
    link_->open();
  }

  // Requests sent so far, pings left out.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    for (const std::string& text : link_->sent) {
      Json message = Json::parse(text);
      if (message.contains("id")) out.push_back(std::move(message));
    }
    return out;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Json& r : requests()) out.push_back(r["method"].get<std::string>());
    return out;
  }
  Json lastRequest() const {
    const auto all = requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? Json() : all.back();
  }
  void clearSent() {
    answerPings();
    link_->sent.clear();
    pingsSeen_ = 0;
  }

  void replyResult(const Json& request, const Json& result) {
    link_->message(Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump());
  }
  void replyError(const Json& request, const Json& error) {
    link_->message(Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", error}}.dump());
  }

  // Moves the clock in steps of at most a second, running due timers and
  // answering heartbeat pings so the link stays up over long waits.
  void advanceMs(int64_t ms) {
    static constexpr int64_t kStepMs = 1000;
    while (ms > 0) {
      const int64_t step = std::min(ms, kStepMs);
      ms -= step;
      clock_.advanceMs(step);
      // A timer due now keeps the poll short; every due timer fires in that turn.
      loop_.runAfter(0.0, [this] { loop_.quit(); });
      loop_.loop();
      answerPings();
    }
  }
  void answerPings() {
    for (; pingsSeen_ < link_->sent.size(); ++pingsSeen_)
      if (link_->sent[pingsSeen_].find(R"("method":"ping")") != std::string::npos)
        link_->message(R"({"jsonrpc":"2.0","method":"pong"})");
  }

  const int savedLevel_;
  mervo::ManualClock clock_{1000};
  mervo::net::EventLoop loop_{clock_};
  std::shared_ptr<FakeLink> link_;
  std::shared_ptr<mervo::JsonRpcClient> client_;
  size_t pingsSeen_ = 0;
};

}  // namespace crovik::testing
