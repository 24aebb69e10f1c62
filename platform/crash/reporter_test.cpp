/*
 * Checks the reporter without a network by giving it a transport that parses and records each
 * body. Sends happen on the reporter's thread, so the tests call flush() before reading the
 * recorded events. The reporter owns the transport, and the tests keep a raw pointer that is
 * usable only while the reporter lives. One test holds the transport on a gate to show that
 * captures do not wait for it.
 */
#include "platform/crash/reporter.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace platform::crash {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// An upper limit only: flush() returns as soon as the queue is drained, so passing tests do not
// wait this long.
constexpr auto kFlushBound = 10s;

struct Sent {
  Dsn dsn;
  json event;
};

// Records what would go out; optionally holds every send until released.
class RecordingTransport final : public Transport {
 public:
  explicit RecordingTransport(std::shared_future<void> gate = {}) : gate_(std::move(gate)) {}
  bool send(const Dsn& dsn, const std::string& body) override {
    // A default-constructed future is not valid, so without a gate the send goes straight through.
    // Once the gate is set it stays open for all later sends.
    if (gate_.valid()) gate_.wait();
    // send() runs on the reporter's thread and sent() on the test's, so both lock. The gate is
    // waited for before locking, which keeps sent() usable while a send is held.
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({dsn, json::parse(body)});
    return true;
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::shared_future<void> gate_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

Options baseOptions() {
  Options options;
  options.dsn = "http://pubkey@127.0.0.1:9/3";
  options.environment = "Develop";
  options.initialScope.userId = "user-1";
  options.initialScope.extras = {{"meeting", "m-1"}, {"pmi", "880"}};
  return options;
}

TEST(ReporterTest, MessageBecomesOneEventWithScopeMergedOverInitialScope) {
  auto* transport = new RecordingTransport();
  Reporter reporter{std::unique_ptr<Transport>(transport)};
  ASSERT_TRUE(reporter.start(baseOptions()));

  Scope scope;
  scope.userId = "user-2";
  scope.tags = {{"meeting", "m-9"}};
  scope.extras = {{"pmi", "990"}};
  reporter.captureMessage("time cost @app_load:[level:SUPER]", Level::kWarning, scope);
  ASSERT_TRUE(reporter.flush(kFlushBound));

  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dsn.storePath(), "/api/3/store/");
  const json& event = sent[0].event;
  EXPECT_EQ(event["message"]["formatted"], "time cost @app_load:[level:SUPER]");
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["environment"], "Develop");
  EXPECT_EQ(event["user"]["id"], "user-2");
  EXPECT_EQ(event["tags"], json({{"meeting", "m-9"}}));
  // "meeting" comes from the initial scope, while "pmi" changes from "880" to the event's "990".
  EXPECT_EQ(event["extra"], json({{"meeting", "m-1"}, {"pmi", "990"}}));
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_FALSE(event.contains("threads"));
  // The key belongs to the address and must not leak into the event body.
  EXPECT_EQ(event.dump().find("pubkey"), std::string::npos);
}

TEST(ReporterTest, OptionsShapeTheEvent) {
  Reporter reporter{std::make_unique<RecordingTransport>()};
  Options options = baseOptions();
  options.attachStacktrace = true;
  options.sendDefaultPii = true;
  ASSERT_TRUE(reporter.start(options));

  // Builds the event on the test's thread, without the queue. The empty scope makes the user id
  // fall back to the initial "user-1".
  const json event = reporter.buildEvent("x", Level::kError, {});
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["user"]["id"], "user-1");
  EXPECT_EQ(event["user"]["ip_address"], "{{auto}}");
  EXPECT_FALSE(event["threads"]["values"][0]["stacktrace"]["frames"].empty());
  EXPECT_NE(reporter.buildEvent("x", Level::kError, {})["event_id"], event["event_id"]);
}

TEST(ReporterTest, NothingIsSentWithoutUsableAddress) {
  auto* transport = new RecordingTransport();
  Reporter reporter{std::unique_ptr<Transport>(transport)};
  // No address is set yet, so the capture is dropped, not kept for a later start().
  reporter.captureMessage("before start", Level::kInfo);
  Options options = baseOptions();
  options.dsn = "not an address";
  EXPECT_FALSE(reporter.start(options));
  EXPECT_FALSE(reporter.isStarted());
  reporter.captureMessage("after a bad start", Level::kInfo);
  // With nothing queued, flush() succeeds at once; the check that follows is what shows that both
  // captures were dropped.
  ASSERT_TRUE(reporter.flush(kFlushBound));
  EXPECT_TRUE(transport->sent().empty());
}

TEST(ReporterTest, SampleRateZeroSendsNothing) {
  auto* transport = new RecordingTransport();
  Reporter reporter{std::unique_ptr<Transport>(transport)};
  Options options = baseOptions();
  options.sampleRate = 0.0;
  ASSERT_TRUE(reporter.start(options));
  reporter.captureMessage("sampled out", Level::kInfo);
  ASSERT_TRUE(reporter.flush(kFlushBound));
  EXPECT_TRUE(transport->sent().empty());
}

TEST(ReporterTest, CaptureReturnsWhileTransportIsBusy) {
  std::promise<void> release;
  // Declared after the promise and handed to the reporter, so the gate can be opened from the test
  // while the worker waits on it.
  auto* transport = new RecordingTransport(release.get_future().share());
  Reporter reporter{std::unique_ptr<Transport>(transport)};
  ASSERT_TRUE(reporter.start(baseOptions()));

  // The first send blocks inside the transport; further captures still return.
  reporter.captureMessage("one", Level::kInfo);
  reporter.captureMessage("two", Level::kInfo);
  reporter.captureMessage("three", Level::kInfo);
  // A zero timeout only tests the condition. It is false whether the worker has already taken
  // "one" or not, because the event is then either being sent or still queued.
  EXPECT_FALSE(reporter.flush(0ms));
  release.set_value();
  ASSERT_TRUE(reporter.flush(kFlushBound));

  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 3u);
  // One worker takes events from the front of the queue, so they arrive in capture order.
  EXPECT_EQ(sent[0].event["message"]["formatted"], "one");
  EXPECT_EQ(sent[2].event["message"]["formatted"], "three");
}

}  // namespace
}  // namespace platform::crash
