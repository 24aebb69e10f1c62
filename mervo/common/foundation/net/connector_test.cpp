#include "mervo/common/foundation/net/connector.h"

#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <gtest/gtest.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <regex>

namespace mervo::net {
namespace {

using namespace loop_test;

constexpr int64_t kBeyondAnyDelayMs = 10000;
constexpr const char* kRetryLine = "Connector::retry - Retry connecting to";

std::vector<int> loggedDelays(const LogCapture& log) {
  std::vector<int> delays;
  const std::regex pattern("in ([0-9]+) milliseconds");
  for (const auto& line : log.matching(kRetryLine)) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) delays.push_back(std::stoi(match[1]));
  }
  return delays;
}

TEST(ConnectorTest, RefusedConnectsBackOffUntilStopped) {
  LogCapture log(kLogDebug);
  ManualClock clock;
  LoopRunner runner(clock);
  const Endpoint closed("127.0.0.1", static_cast<uint16_t>(tls_test::freeLoopbackPort()));
  auto connector = std::make_shared<Connector>(runner.loop(), closed);
  std::atomic<int> handedOver{0};
  connector->setNewConnectionCallback([&](sockets::SocketHandle fd) {
    sockets::closeSocket(fd);
    ++handedOver;
  });
  connector->start();

  const std::vector<int> expected = {500, 1000, 2000, 4000, 8000, 10000, 10000};
  for (size_t attempt = 1; attempt <= expected.size(); ++attempt) {
    ASSERT_TRUE(waitUntil([&] { return log.count(kRetryLine) == attempt; })) << "attempt " << attempt;
    if (attempt == expected.size()) break;
    clock.advanceMs(kBeyondAnyDelayMs);
    runner.run([] {});
  }
  EXPECT_EQ(loggedDelays(log), expected);
  EXPECT_NE(log.matching(kRetryLine).front().find(closed.toIpPort()), std::string::npos);

  // The pending retry timer still fires, but finds nothing to do.
  const size_t socketsMade = log.count("Connector create fd");
  connector->stop();
  clock.advanceMs(kBeyondAnyDelayMs);
  runner.run([] {});
  EXPECT_TRUE(waitUntil([&] { return log.count("startInLoop : do not connect") == 1; }));
  EXPECT_EQ(log.count("Connector create fd"), socketsMade);
  EXPECT_EQ(log.count(kRetryLine), expected.size());
  EXPECT_EQ(handedOver, 0);
  EXPECT_EQ(connector->state(), Connector::kDisconnected);
}

TEST(ConnectorTest, ConnectResultClasses) {
  struct Case {
    const char* name;
    StatusCode status;
    Connector::ConnectResult expected;
  };
  const Case cases[] = {
      {"immediate success waits for writability", kStatusSuccess, Connector::ConnectResult::kInProgress},
      {"in progress", statusFromErrno(EINPROGRESS), Connector::ConnectResult::kInProgress},
      {"refused is retried", statusFromErrno(ECONNREFUSED), Connector::ConnectResult::kRetry},
      {"unreachable host is retried, not dropped", statusFromErrno(EHOSTUNREACH), Connector::ConnectResult::kRetry},
      {"timed out is retried", statusFromErrno(ETIMEDOUT), Connector::ConnectResult::kRetry},
      {"no permission cannot be cured by retrying", statusFromErrno(EACCES), Connector::ConnectResult::kFatal},
      {"foreign family", statusFromErrno(EAFNOSUPPORT), Connector::ConnectResult::kFatal},
      {"anything else is unexpected", statusFromErrno(ELOOP), Connector::ConnectResult::kUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Connector::classifyConnectResult(c.status), c.expected);
  }
}

// An address of no usable family makes socket creation fail: the owner
// hears of it, or without a listener the attempt goes to the retry path.
TEST(ConnectorTest, HopelessConnectIsNeverSilent) {
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  const Endpoint noFamily(*reinterpret_cast<const sockaddr*>(&local));
  for (const bool ownerListens : {true, false}) {
    SCOPED_TRACE(ownerListens ? "owner listens" : "no listener");
    LogCapture log(kLogInfo);
    LoopRunner runner;
    auto connector = std::make_shared<Connector>(runner.loop(), noFamily);
    std::atomic<StatusCode> reported{kStatusSuccess};
    connector->setNewConnectionCallback([](sockets::SocketHandle fd) { sockets::closeSocket(fd); });
    if (ownerListens) connector->setConnectErrorCallback([&](StatusCode status) { reported = status; });
    connector->start();
    if (ownerListens) {
      EXPECT_TRUE(waitUntil([&] { return reported != kStatusSuccess; }));
      EXPECT_EQ(reported, statusFromErrno(EAFNOSUPPORT));
      EXPECT_EQ(log.count(kRetryLine), 0u);
    } else {
      EXPECT_TRUE(waitUntil([&] { return log.count(kRetryLine) == 1; }));
      EXPECT_EQ(loggedDelays(log), std::vector<int>{500});
    }
    EXPECT_EQ(log.count("createNonblocking error!!!"), 1u);
    connector->stop();
    runner.run([] {});
  }
}

}  // namespace
}  // namespace mervo::net
