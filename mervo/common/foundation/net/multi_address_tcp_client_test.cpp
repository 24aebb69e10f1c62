#include "mervo/common/foundation/net/multi_address_tcp_client.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::net {
namespace {

using loop_test::LogCapture;
using loop_test::LoopRunner;
using loop_test::waitUntil;

constexpr double kFirstConnectTimeout = 1.0;
constexpr int64_t kPastTimeoutMs = 1100;

// A loopback listener; the kernel completes connects from its backlog.
class Listener {
 public:
  explicit Listener(bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
      auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
      address->sin6_family = AF_INET6;
      address->sin6_addr = in6addr_loopback;
      length = sizeof(*address);
    } else {
      auto* address = reinterpret_cast<sockaddr_in*>(&storage);
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(*address);
    }
    ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Answers lookups from a table and records the names asked, in order. The
// lookups run on the resolver's workers and may end after the test's last
// look, so they share the state instead of pointing into this object.
class FakeResolver {
 public:
  void answer(const std::string& host, StatusCode status, std::vector<Endpoint> addresses) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers[host] = {status, std::move(addresses)};
  }
  // Lookups of this host wait until release().
  void hold(const std::string& host) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->held = host;
  }
  void release() { state_->gate.set_value(); }

  DnsResolver::ResolveFunction function() const {
    return [state = state_](const std::string& host, std::vector<Endpoint>* out) {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->asked.push_back(host);
      if (host == state->held) {
        lock.unlock();
        state->released.wait();
        lock.lock();
      }
      const auto found = state->answers.find(host);
      if (found == state->answers.end()) return kStatusUnknown;
      *out = found->second.second;
      return found->second.first;
    };
  }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->asked;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::pair<StatusCode, std::vector<Endpoint>>> answers;
    std::vector<std::string> asked;
    std::string held;
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

class MultiAddressTcpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { destroyClient(); }

  void make(std::vector<ServerAddress> list, DnsResolver::ResolveFunction resolve = {}) {
    runner_.run([&] {
      client_ = std::make_shared<MultiAddressTcpClient>(runner_.loop(), "test", std::move(list), std::move(resolve));
      client_->setConnectionCallback([this](bool up) { up ? ++ups_ : ++downs_; });
      client_->setErrorCallback([this] { ++errors_; });
      client_->setRetryPassCallback([this] { ++passes_; });
    });
  }
  void destroyClient() {
    runner_.run([this] {
      if (client_) client_->stop();
      client_.reset();
    });
    ups_ = downs_ = errors_ = passes_ = 0;
  }
  // Moves the loop's clock and returns once every timer due by then has run:
  // a round first lets a callback still running arm its timer, and a timer
  // due now fires after all that were due before it.
  void advance(int64_t ms) {
    runner_.run([] {});
    clock_.advanceMs(ms);
    auto fired = std::make_shared<std::promise<void>>();
    runner_.run([this, fired] { runner_.loop()->runAfter(0.0, [fired] { fired->set_value(); }); });
    ASSERT_EQ(fired->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  std::string currentHost() {
    std::string host;
    std::string path;
    uint16_t port = 0;
    runner_.run([&] { client_->currentAddress(host, path, port); });
    return host;
  }
  std::string recordIp(size_t i) {
    std::string ip;
    runner_.run([&] { ip = client_->addresses().at(i).ip; });
    return ip;
  }

  ManualClock clock_{1000};
  LoopRunner runner_{clock_};
  std::shared_ptr<MultiAddressTcpClient> client_;
  std::atomic<int> ups_{0};
  std::atomic<int> downs_{0};
  std::atomic<int> errors_{0};
  std::atomic<int> passes_{0};
};

ServerAddress record(const std::string& host, uint16_t port, bool needsResolve = false, bool secure = false) {
  return ServerAddress{host, port, needsResolve, needsResolve ? "" : host, secure, "crovik", kFirstConnectTimeout};
}

TEST_F(MultiAddressTcpClientTest, EmptyListDoesNothing) {
  LogCapture log(kLogDebug);
  make({});
  runner_.run([this] { client_->connect(); });
  EXPECT_EQ(log.count("MultiAddressTcpClient::connect addresses_ is empty"), 1u);
  EXPECT_EQ(log.count("startNextClient"), 0u);
}

TEST_F(MultiAddressTcpClientTest, SlowLookupNeitherStallsTheLoopNorHoldsTheWalk) {
  LogCapture log(kLogDebug);
  Listener listener;
  FakeResolver resolver;
  resolver.answer("slow.test", kStatusSuccess, {Endpoint("127.0.0.1", 0)});
  resolver.answer("fast.test", kStatusSuccess, {Endpoint("127.0.0.1", 0)});
  resolver.hold("slow.test");
  make({record("slow.test", listener.port(), true), record("fast.test", listener.port(), true)},
       resolver.function());
  runner_.run([this] { client_->connect(); });
  ASSERT_TRUE(waitUntil([&] { return resolver.asked().size() == 1; }));
  // The loop keeps running while the lookup is held.
  EXPECT_TRUE(runner_.run([] {}));
  EXPECT_EQ(ups_, 0);

  // The record's time-out runs during its lookup: the next record's turn comes.
  advance(kPastTimeoutMs);
  ASSERT_TRUE(waitUntil([this] { return ups_ == 1; }));
  EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"slow.test", "fast.test"}));
  EXPECT_EQ(currentHost(), "fast.test");

  // The late answer is kept for later passes but connects nothing.
  resolver.release();
  ASSERT_TRUE(waitUntil([this] { return recordIp(0) == "127.0.0.1"; }));
  EXPECT_EQ(log.count("slow.test answered after its turn"), 1u);
  EXPECT_EQ(ups_, 1);
  EXPECT_EQ(downs_, 0);
  EXPECT_EQ(currentHost(), "fast.test");
}

TEST_F(MultiAddressTcpClientTest, LookupOutcomes) {
  Listener listener4;
  Listener listener6(true);
  struct Case {
    const char* name;
    StatusCode status;
    std::vector<Endpoint> answer;
    uint16_t port;
    bool connectsAtOnce;  // else the second record, after the first one's time-out
    std::string storedIp;
    bool lookedUp = true;  // false: the first record has no address and no name to look up
  };
  const Case cases[] = {
      {"a failed lookup is logged and the next record tried after the time-out", kStatusUnknown, {},
       listener4.port(), false, ""},
      {"an empty answer is a failed lookup", kStatusSuccess, {}, listener4.port(), false, ""},
      {"an IPv6-only answer is stored without brackets and connects", kStatusSuccess,
       {Endpoint("::1", 0, true)}, listener6.port(), true, "::1"},
      {"IPv4 is taken before an IPv6 answer listed first", kStatusSuccess,
       {Endpoint("::1", 0, true), Endpoint("127.0.0.1", 0)}, listener4.port(), true, "127.0.0.1"},
      {"a record without address or lookup gets no client, and its time-out moves on", kStatusSuccess, {},
       listener4.port(), false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogDebug);
    FakeResolver resolver;
    resolver.answer("srv1.test", c.status, c.answer);
    const ServerAddress first =
        c.lookedUp ? record("srv1.test", c.port, true)
                   : ServerAddress{"", c.port, false, "", false, "crovik", kFirstConnectTimeout};
    make({first, record("127.0.0.1", listener4.port())}, resolver.function());
    runner_.run([this] { client_->connect(); });
    if (c.connectsAtOnce) {
      ASSERT_TRUE(waitUntil([this] { return ups_ == 1; }));
      EXPECT_EQ(currentHost(), "srv1.test");
    } else {
      if (c.lookedUp) {
        ASSERT_TRUE(waitUntil([&] { return log.count("host: srv1.test can not resolver!") == 1; }));
      }
      EXPECT_EQ(log.count("connecting to"), 0u);  // no client for the record without an address
      advance(kPastTimeoutMs);
      ASSERT_TRUE(waitUntil([this] { return ups_ == 1; }));
      EXPECT_EQ(currentHost(), "127.0.0.1");
    }
    EXPECT_EQ(recordIp(0), c.storedIp);
    EXPECT_EQ(resolver.asked(), c.lookedUp ? std::vector<std::string>{"srv1.test"} : std::vector<std::string>{});
    destroyClient();
  }
}

TEST_F(MultiAddressTcpClientTest, RetryWalksTheListAndMarksEachPass) {
  constexpr int kRecords = 4;
  FakeResolver resolver;  // knows no name
  make(std::vector<ServerAddress>(kRecords, record("nowhere.test", 9, true)), resolver.function());
  runner_.run([this] { client_->retry(); });
  EXPECT_EQ(passes_, 1);
  const auto step = static_cast<int64_t>(MultiAddressTcpClient::kRetryIntervalSeconds * 1000 / kRecords);
  for (int i = 1; i < kRecords; ++i) advance(step);
  runner_.run([] {});
  EXPECT_EQ(passes_, 1);  // still inside the first pass
  advance(step);
  ASSERT_TRUE(waitUntil([this] { return passes_ == 2; }));

  runner_.run([this] { client_->stop(); });
  advance(step * kRecords);
  runner_.run([] {});
  EXPECT_EQ(passes_, 2);  // stopped: no timer moves on
  EXPECT_TRUE(waitUntil([&] { return resolver.asked().size() == kRecords + 1; }));
}

// wss:// records check the server's certificate against the record's host.
TEST_F(MultiAddressTcpClientTest, SecureRecordChecksTheCertificateAgainstItsHost) {
  using tls_test::TestPki;
  ASSERT_TRUE(TestPki::instance().ok()) << "could not make the test certificates";
  struct Case {
    const char* name;
    std::string host;  // the certificate names localhost and 127.0.0.1
    bool accepted;
  };
  const Case cases[] = {
      {"a certificate for another name is refused", "wrong.example", false},
      {"a certificate for the record's name is accepted", "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogInfo);
    tls_test::TlsServer server(TestPki::instance(), {});
    ASSERT_TRUE(server.waitReady()) << "s_server did not start";
    FakeResolver resolver;
    resolver.answer(c.host, kStatusSuccess, {Endpoint("127.0.0.1", 0)});
    make({record(c.host, static_cast<uint16_t>(server.port()), true, true),
          record("127.0.0.1", static_cast<uint16_t>(server.port()), false, true)},
         resolver.function());
    runner_.run([this] {
      client_->setCaFile(TestPki::instance().caFile.string());
      client_->connect();
    });
    if (c.accepted) {
      ASSERT_TRUE(waitUntil([&] { return log.count("SSL_connect success") == 1; }));
      const std::string probe = "over-the-checked-link";
      runner_.run([&] { client_->send(probe); });
      EXPECT_TRUE(server.waitReceived(probe));
      EXPECT_EQ(errors_, 0);
    } else {
      ASSERT_TRUE(waitUntil([this] { return errors_ >= 1; }));
      EXPECT_EQ(log.count("SSL_connect success"), 0u);
    }
    EXPECT_EQ(currentHost(), c.host);
    destroyClient();
  }
}

}  // namespace
}  // namespace mervo::net
