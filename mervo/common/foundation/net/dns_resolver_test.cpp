/*
 * Checks DnsResolver's callback and blocking forms with scripted resolve functions, plus a few
 * lookups through the real system resolver. The fixture runs an event loop on its own thread, and
 * promises carry answers from there to the test thread. Lookups that must be caught midway block
 * on a shared future until the test releases them, which fixes the order of events without
 * sleeping. Where a test shows that nothing happens, it first sends marker tasks through the
 * worker and the loop, so that a late answer would have arrived.
 */
#include "mervo/common/foundation/net/dns_resolver.h"

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mervo::net {
namespace {

// What one callback delivered, together with whether it ran on the loop thread.
struct Answer {
  bool success = false;
  std::string host;
  std::vector<std::string> ips;
  bool onLoopThread = false;
};

class DnsResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { loop_ = loopThread_.startLoop(); }

  // Queries from the test thread and waits for the one callback on the loop.
  Answer query(const std::string& host, DnsResolver::ResolveFunction resolve = {}) {
    // Held until the answer is in, because destroying the resolver earlier would drop the answer
    // and leave the promise unset.
    auto resolver = std::make_shared<DnsResolver>(loop_, "223.5.5.5", std::move(resolve));
    std::promise<Answer> promise;
    auto future = promise.get_future();
    EventLoop* loop = loop_;
    // The loop pointer is copied and the promise taken by reference; the promise stays valid
    // because query waits on its future.
    resolver->queryName(host, [&promise, loop](bool success, const std::string& name, std::vector<std::string> ips) {
      promise.set_value(Answer{success, name, std::move(ips), loop->isInLoopThread()});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  EventLoopThread loopThread_{"dns_test_loop"};
  EventLoop* loop_ = nullptr;
};

// Builds a resolve function that ignores the host and replaces the output with a fixed list, even
// one longer than kMaxResults, so the caller's own limit is put to the test.
DnsResolver::ResolveFunction fixedAnswer(StatusCode status, std::vector<Endpoint> addresses) {
  return [status, addresses](const std::string&, std::vector<Endpoint>* out) {
    *out = addresses;
    return status;
  };
}

TEST_F(DnsResolverTest, CallbackFormReportsOnTheLoopThread) {
  std::vector<Endpoint> many;
  for (int i = 1; i <= 10; ++i) many.emplace_back("10.0.0." + std::to_string(i), 0);
  constexpr const char* kListed = "get ips by pj_getaddrinfo ";
  constexpr const char* kEmpty = "DnsResolver::queryNameWithType local file find empty";
  constexpr const char* kLookupError = "DnsResolver::queryName pj_getaddrinfo error: ";
  struct Case {
    const char* name;
    DnsResolver::ResolveFunction resolve;
    bool success;
    std::vector<std::string> ips;
    std::vector<std::string> logged;     // written before the answer is handed over
    std::vector<std::string> notLogged;
  };
  const std::vector<Case> cases = {
      {"both families in resolver order, IPv6 bracketed",
       fixedAnswer(0, {Endpoint("::1", 0, true), Endpoint("127.0.0.1", 0)}), true, {"[::1]", "127.0.0.1"},
       {kListed, " [::1]", " 127.0.0.1"}, {kEmpty, kLookupError}},
      {"more than eight answers keep the first eight", fixedAnswer(0, many), true,
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"},
       {kListed, " 10.0.0.8"}, {" 10.0.0.9", kEmpty}},
      {"lookup error is a failure with no list, told by its warning alone", fixedAnswer(kStatusUnknown, {}), false,
       {}, {kLookupError}, {kListed, kEmpty}},
      {"empty answer is a failure, listed and then called empty", fixedAnswer(0, {}), false, {}, {kListed, kEmpty},
       {kLookupError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the exact counts below are not disturbed by the lines
    // of the case before.
    loop_test::LogCapture log(kLogInfo);
    const Answer answer = query("srv1", c.resolve);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.host, "srv1");
    EXPECT_EQ(answer.ips, c.ips);
    EXPECT_TRUE(answer.onLoopThread);
    for (const std::string& line : c.logged) EXPECT_EQ(log.count(line), 1u) << line;
    for (const std::string& line : c.notLogged) EXPECT_EQ(log.count(line), 0u) << line;
  }
}

// Holds the lookup on a worker and shows that the loop thread still returns from queryName and
// runs another task.
TEST_F(DnsResolverTest, LookupDoesNotBlockTheLoop) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> lookupStarted{false};
  auto resolver = std::make_shared<DnsResolver>(
      loop_, "", [&](const std::string&, std::vector<Endpoint>* out) {
        // Set before the wait, so the flag says that the lookup began, not that it ended.
        lookupStarted = true;
        released.wait();
        out->emplace_back("192.0.2.7", 0);
        return kStatusSuccess;
      });
  std::promise<std::vector<std::string>> result;
  bool returnedBeforeAnswer = false;
  std::atomic<bool> answered{false};  // outlives the task: the answer comes later
  std::promise<void> queried;
  loop_->runInLoop([&] {
    resolver->queryName("srv1", [&](bool, const std::string&, std::vector<std::string> ips) {
      answered = true;
      result.set_value(std::move(ips));
    });
    // The lookup cannot finish before release is set, so answered is still false here unless
    // queryName itself delivered something.
    returnedBeforeAnswer = !answered;
    queried.set_value();
  });
  // Makes sure the query has been issued before the loop is probed, and keeps queried and the
  // other captured locals in use only while they exist.
  queried.get_future().wait();
  // The loop still runs other work while the lookup is held.
  std::promise<void> loopAlive;
  loop_->runInLoop([&] { loopAlive.set_value(); });
  EXPECT_EQ(loopAlive.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  // Blocks until the callback has run; the flags are checked only after that.
  EXPECT_EQ(result.get_future().get(), std::vector<std::string>{"192.0.2.7"});
  EXPECT_TRUE(returnedBeforeAnswer);
  EXPECT_TRUE(lookupStarted);
}

// Destroys the resolver while its lookup is in flight and expects no callback at all.
TEST_F(DnsResolverTest, AnswerAfterTheResolverIsGoneIsDropped) {
  // A private pool with one thread runs tasks one after the other, which the marker task below
  // depends on; with the shared pool's two workers the marker could overtake the lookup.
  auto pool = std::make_shared<ThreadPool>("dns_test_pool");
  pool->start(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> lookupStarted{false};
  auto resolver = std::make_shared<DnsResolver>(
      loop_, "",
      [&](const std::string&, std::vector<Endpoint>* out) {
        lookupStarted = true;
        released.wait();
        out->emplace_back("192.0.2.7", 0);
        return kStatusSuccess;
      },
      pool);
  std::atomic<int> answers{0};
  resolver->queryName("srv1", [&answers](bool, const std::string&, std::vector<std::string>) { ++answers; });
  while (!lookupStarted) std::this_thread::yield();
  // The lookup has started but is still held, so the resolver is gone by the time the worker
  // checks its liveness.
  resolver.reset();
  release.set_value();
  // The one worker runs this after the lookup has finished.
  std::promise<void> workerDone;
  pool->run([&workerDone] { workerDone.set_value(); });
  workerDone.get_future().wait();
  std::promise<void> loopRound;
  // Had the worker queued an answer, it would be ahead of this marker on the loop, so once the
  // marker has run the count of zero is final.
  loop_->runInLoop([&loopRound] { loopRound.set_value(); });
  loopRound.get_future().wait();
  EXPECT_EQ(answers, 0);
  pool->stop();
}

// Uses the system resolver: a numeric address is returned as it is, and the .invalid domain is
// reserved so that it never resolves. localhost may map to either family, so only a non-empty
// answer is required.
TEST_F(DnsResolverTest, RealLookups) {
  const Answer literal = query("10.1.2.3");
  EXPECT_TRUE(literal.success);
  EXPECT_EQ(literal.ips, std::vector<std::string>{"10.1.2.3"});

  const Answer local = query("localhost");
  ASSERT_TRUE(local.success);
  EXPECT_FALSE(local.ips.empty());

  const Answer unknown = query("no-such-host.invalid");
  EXPECT_FALSE(unknown.success);
  EXPECT_TRUE(unknown.ips.empty());
}

TEST(DnsResolverSyncTest, SplitsFamiliesAndAppends) {
  // The lists start with an entry each, to show that results are appended behind existing content
  // in resolver order.
  std::vector<std::string> ipv4 = {"old4"};
  std::vector<std::string> ipv6 = {"old6"};
  DnsResolver::queryNameSync("srv1", ipv4, ipv6,
                             fixedAnswer(0, {Endpoint("::1", 0, true), Endpoint("127.0.0.1", 0),
                                             Endpoint("10.0.0.1", 0)}));
  EXPECT_EQ(ipv4, (std::vector<std::string>{"old4", "127.0.0.1", "10.0.0.1"}));
  EXPECT_EQ(ipv6, (std::vector<std::string>{"old6", "[::1]"}));

  // A failed lookup adds nothing: the sizes stay at 3 (one old, two new) and 2 (one old, one new).
  DnsResolver::queryNameSync("srv1", ipv4, ipv6, fixedAnswer(kStatusUnknown, {}));
  EXPECT_EQ(ipv4.size(), 3u);
  EXPECT_EQ(ipv6.size(), 2u);

  std::vector<std::string> real4, real6;
  DnsResolver::queryNameSync("127.0.0.1", real4, real6);
  EXPECT_EQ(real4, std::vector<std::string>{"127.0.0.1"});
  // A numeric IPv4 host yields no IPv6 result, although both families are asked for.
  EXPECT_TRUE(real6.empty());
}

}  // namespace
}  // namespace mervo::net
