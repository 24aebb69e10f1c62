#include "mervo/common/foundation/net/tcp_client.h"

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
  EXPECT_EQ(tlsStateWhenUp_, TcpConnection::kTlsHandshaking) << "the connection callback waits for TLS";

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

}  // namespace
}  // namespace mervo::net
