#include "mervo/common/foundation/net/multi_address_tcp_client.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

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
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 8);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class MultiAddressTcpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    runner_.run([this] {
      if (client_) client_->stop();
      client_.reset();
    });
  }

  void make(std::vector<ServerAddress> list) {
    runner_.run([&] {
      client_ = std::make_shared<MultiAddressTcpClient>(runner_.loop(), "test", std::move(list));
      client_->setConnectionCallback([this](bool up) { up ? ++ups_ : ++downs_; });
      client_->setRetryPassCallback([this] { ++passes_; });
    });
  }
  void advance(int64_t ms) {
    clock_.advanceMs(ms);
    runner_.run([this] { runner_.loop()->runAfter(0.0, [] {}); });
  }

  ManualClock clock_{1000};
  LoopRunner runner_{clock_};
  std::shared_ptr<MultiAddressTcpClient> client_;
  std::atomic<int> ups_{0};
  std::atomic<int> downs_{0};
  std::atomic<int> passes_{0};
};

ServerAddress record(const std::string& host, uint16_t port, bool needsResolve = false) {
  return ServerAddress{host, port, needsResolve, needsResolve ? "" : host, false, "crovik", kFirstConnectTimeout};
}

TEST_F(MultiAddressTcpClientTest, EmptyListDoesNothing) {
  LogCapture log(kLogDebug);
  make({});
  runner_.run([this] { client_->connect(); });
  EXPECT_EQ(log.count("MultiAddressTcpClient::connect addresses_ is empty"), 1u);
  EXPECT_EQ(log.count("startNextClient"), 0u);
}

TEST_F(MultiAddressTcpClientTest, UnresolvableRecordIsSkippedAfterItsTimeout) {
  LogCapture log(kLogDebug);
  Listener listener;
  make({record("nowhere.invalid", listener.port(), true), record("127.0.0.1", listener.port())});
  runner_.run([this] { client_->connect(); });
  EXPECT_EQ(log.count("host: nowhere.invalid can not resolver!"), 1u);
  EXPECT_EQ(ups_, 0);

  advance(kPastTimeoutMs);
  ASSERT_TRUE(waitUntil([this] { return ups_ > 0; }));
  std::string host;
  std::string path;
  uint16_t port = 0;
  runner_.run([&] { client_->currentAddress(host, path, port); });
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(path, "crovik");
  EXPECT_EQ(port, listener.port());
}

TEST_F(MultiAddressTcpClientTest, RetryWalksTheListAndMarksEachPass) {
  constexpr int kRecords = 4;
  make(std::vector<ServerAddress>(kRecords, record("nowhere.invalid", 9, true)));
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
}

}  // namespace
}  // namespace mervo::net
