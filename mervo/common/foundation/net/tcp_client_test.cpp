#include "mervo/common/foundation/net/tcp_client.h"

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include "mervo/common/foundation/net/connector.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::net {
namespace {

using namespace loop_test;
using tls_test::TestPki;
using tls_test::TlsServer;

constexpr size_t kPayloadSize = 20000;
constexpr size_t kBlockedPayloadSize = 2 * 1024 * 1024;
constexpr size_t kLateChunkSize = 256 * 1024;
constexpr int kLateChunks = 4;

// A secure client to an `openssl s_server`, created and destroyed on the loop.
class SecureClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki::instance().ok()) << "could not make the test certificates"; }
  void TearDown() override {
    runner_.run([&] { client_.reset(); });
  }

  void start(const std::vector<std::string>& serverArguments, const std::string& serverName) {
    server_ = std::make_unique<TlsServer>(TestPki::instance(), serverArguments);
    ASSERT_TRUE(server_->waitReady()) << "s_server did not start";
    const Endpoint address("127.0.0.1", static_cast<uint16_t>(server_->port()));
    runner_.run([&] {
      client_ = std::make_unique<TcpClient>(runner_.loop(), address, "tls", true);
      client_->setServerName(serverName);
      client_->setCaFile(TestPki::instance().caFile.string());
      client_->setConnectionCallback([this](const TcpConnectionPtr& c) {
        if (c->connected()) tlsStateWhenUp_ = c->tlsState();
        down_ = !c->connected();
      });
      client_->setErrorCallback([this](const TcpConnectionPtr& c) {
        if (errors_++ == 0) {
          firstErrorFatal_ = c->tlsFatalError();
          failuresAtFirstError_ = c->tlsConnectFailures();
        }
        if (c->tlsFatalError()) c->forceClose();
      });
      client_->connect();
    });
  }
  TcpConnectionPtr connection() const { return client_ ? client_->connection() : nullptr; }
  bool established() {
    bool done = false;
    runner_.run([&] {
      const auto c = connection();
      done = c && c->tlsState() == TcpConnection::kTlsEstablished;
    });
    return done;
  }

  LogCapture log_{kLogInfo};
  LoopRunner runner_;
  std::unique_ptr<TlsServer> server_;
  std::unique_ptr<TcpClient> client_;
  std::atomic<int> tlsStateWhenUp_{-1};
  std::atomic<bool> down_{false};
  std::atomic<int> errors_{0};
  std::atomic<bool> firstErrorFatal_{false};
  std::atomic<int64_t> failuresAtFirstError_{0};
};

TEST_F(SecureClientTest, LargeSendGoesOutInRecordSizedPieces) {
  start({}, "localhost");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitUntil([&] { return established(); }));
  // The callback fires after the first handshake step; with TLS 1.3 a quick
  // server can let that step finish the handshake, so either state is right.
  EXPECT_NE(tlsStateWhenUp_, TcpConnection::kTlsNone) << "the connection callback comes with TLS under way";

  // Sends made during the handshake are only queued; the pieces start once it is done.
  ASSERT_TRUE(waitUntil([&] {
    int state = TcpConnection::kTlsHandshaking;
    runner_.run([&] { state = connection()->tlsState(); });
    return state == TcpConnection::kTlsEstablished;
  }));
  const std::string payload = tls_test::patternPayload(kPayloadSize);
  runner_.run([&] {
    connection()->send(StringPiece(payload));
    EXPECT_EQ(connection()->outputBuffer()->readableBytes(), kPayloadSize - TcpConnection::kMaxTlsWriteSize);
  });
  EXPECT_TRUE(server_->waitReceived(payload));
  EXPECT_TRUE(waitUntil([&] {
    size_t left = 1;
    runner_.run([&] { left = connection()->outputBuffer()->readableBytes(); });
    return left == 0;
  }));
  EXPECT_EQ(errors_, 0);
}

// A write blocked by a stalled peer is retried from the output buffer after
// later sends have grown (and moved) it.
TEST_F(SecureClientTest, BlockedWriteSurvivesTheBufferMoving) {
  start({}, "localhost");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitUntil([&] { return established(); }));

  const std::string payload = tls_test::patternPayload(kBlockedPayloadSize + kLateChunks * kLateChunkSize);
  server_->pause();
  connection()->send(payload.data(), kBlockedPayloadSize);
  for (int chunk = 0; chunk < kLateChunks; ++chunk) {
    // Let the loop run into the full socket before each further append.
    runner_.run([] {});
    connection()->send(payload.data() + kBlockedPayloadSize + chunk * kLateChunkSize, kLateChunkSize);
  }
  server_->resume();
  EXPECT_TRUE(server_->waitReceived(payload.substr(payload.size() - kPayloadSize)));
  EXPECT_NE(server_->output().find(payload), std::string::npos);
  EXPECT_EQ(errors_, 0);
  EXPECT_FALSE(down_);
}

TEST_F(SecureClientTest, RefusedHandshakesBecomeFatal) {
  struct Case {
    const char* name;
    std::vector<std::string> serverArguments;
    std::string serverName;
  };
  const Case cases[] = {
      {"server speaks only TLS 1.3", {"-tls1_3"}, "localhost"},
      {"certificate names another host", {}, "wrong.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.run([&] { client_.reset(); });
    errors_ = 0;
    down_ = false;
    start(c.serverArguments, c.serverName);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return down_.load(); }));
    EXPECT_GE(errors_, 1);
    EXPECT_TRUE(firstErrorFatal_);
    EXPECT_EQ(failuresAtFirstError_, TcpConnection::kTlsFatalFailures + 1);
    EXPECT_GE(log_.count("TLS connect failed error"), static_cast<size_t>(TcpConnection::kTlsFatalFailures + 1));
    EXPECT_EQ(log_.count("SSL_connect success"), 0u);
  }
}

constexpr int kPeerReadTimeoutSeconds = 5;

// A plain client of a loopback listener that the test accepts from by hand;
// the loop reads a manual clock, so no watchdog tick comes by itself.
class PlainClient {
 public:
  PlainClient(const std::string& name, bool withRetryCallback) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, sockets::kListenBacklog);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    runner_.run([&] {
      client_ = std::make_unique<TcpClient>(runner_.loop(), Endpoint("127.0.0.1", port_), name);
      client_->setConnectionCallback([this](const TcpConnectionPtr& c) {
        std::lock_guard<std::mutex> lock(mutex_);
        (c->connected() ? up_ : down_).push_back(c->name());
      });
      if (withRetryCallback) client_->setRetryCallback([this] { ++retryCalls_; });
      client_->connect();
    });
  }
  ~PlainClient() {
    runner_.run([&] { client_.reset(); });
    for (const int fd : peers_) ::close(fd);
    ::close(listener_);
  }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  TcpClient& client() { return *client_; }
  uint16_t port() const { return port_; }
  int retryCalls() const { return retryCalls_; }
  std::vector<std::string> up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return up_;
  }
  std::vector<std::string> down() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return down_;
  }
  // Accepts every connection already made; returns how many there are.
  size_t acceptPending() {
    for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      timeval timeout{kPeerReadTimeoutSeconds, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      peers_.push_back(fd);
    }
    return peers_.size();
  }
  int peer(size_t index) const { return peers_.at(index); }
  bool waitUp(size_t count) {
    return waitUntil([&] { return acceptPending() >= count && up().size() >= count; });
  }
  // One round of the loop: anything it was asked to start has started.
  void settle() { runner_.run([] {}); }
  // Runs on the loop thread, so nothing the loop does comes in between.
  void onLoop(const std::function<void()>& body) { runner_.run(body); }

 private:
  ManualClock clock_;
  LoopRunner runner_{clock_};
  int listener_ = -1;
  uint16_t port_ = 0;
  std::unique_ptr<TcpClient> client_;
  std::vector<int> peers_;
  std::atomic<int> retryCalls_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> up_;
  std::vector<std::string> down_;
};

TEST(TcpClientTest, ConnectionsAreNamedAfterClientPeerAndSequence) {
  PlainClient plain("ice_tcp", false);
  ASSERT_TRUE(plain.waitUp(1));
  plain.client().reconnect();
  ASSERT_TRUE(plain.waitUp(2));
  const std::string peer = "ice_tcp:127.0.0.1:" + std::to_string(plain.port());
  EXPECT_EQ(plain.up(), (std::vector<std::string>{peer + "#1", peer + "#2"}));
}

TEST(TcpClientTest, ReconnectAndDisconnect) {
  enum class Action { kReconnect, kReconnectTwice, kStopThenReconnect, kDisconnect };
  struct Case {
    const char* name;
    bool retryCallback;
    Action action;
    size_t connections;  // made in all
    int retryCalls;
    bool firstClosed;
  };
  const Case cases[] = {
      {"reconnect replaces the connection and runs the retry callback", true, Action::kReconnect, 2, 1, true},
      {"reconnect without a retry callback replaces it too", false, Action::kReconnect, 2, 0, true},
      {"a second reconnect before the new connection does nothing", true, Action::kReconnectTwice, 2, 1, true},
      {"reconnect after stop does nothing", true, Action::kStopThenReconnect, 1, 0, false},
      {"disconnect half-closes and does not come back", true, Action::kDisconnect, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainClient plain("client", c.retryCallback);
    ASSERT_TRUE(plain.waitUp(1));
    const TcpConnectionPtr first = plain.client().connection();
    ASSERT_TRUE(first);
    switch (c.action) {
      case Action::kReconnect:
        plain.client().reconnect();
        break;
      case Action::kReconnectTwice:
        // From the loop thread both calls come before the new connection can.
        plain.onLoop([&] {
          plain.client().reconnect();
          plain.client().reconnect();
        });
        break;
      case Action::kStopThenReconnect:
        plain.client().stop();
        plain.client().reconnect();
        break;
      case Action::kDisconnect: {
        plain.client().disconnect();
        char byte;
        EXPECT_EQ(::recv(plain.peer(0), &byte, 1, 0), 0) << "the client's write side is shut";
        // Only now does the connection close.
        ::close(plain.peer(0));
        ASSERT_TRUE(waitUntil([&] { return plain.down().size() == 1; }));
        break;
      }
    }
    if (c.connections > 1) {
      ASSERT_TRUE(plain.waitUp(c.connections));
    }
    plain.settle();
    EXPECT_EQ(plain.acceptPending(), c.connections);
    EXPECT_EQ(plain.up().size(), c.connections);
    EXPECT_EQ(plain.retryCalls(), c.retryCalls);
    EXPECT_EQ(plain.down().size(), c.firstClosed ? 1u : 0u);
    if (c.firstClosed) {
      EXPECT_EQ(plain.down().front(), first->name());
    }
    if (c.connections > 1) {
      EXPECT_NE(plain.client().connection(), first);
    }
    if (c.action == Action::kDisconnect) {
      EXPECT_FALSE(plain.client().connection());
      EXPECT_EQ(plain.client().connector()->state(), Connector::kConnected) << "the connector is left alone";
    }
  }
}

}  // namespace
}  // namespace mervo::net
