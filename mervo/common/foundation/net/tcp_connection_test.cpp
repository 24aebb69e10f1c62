/*
 * Drives a TcpConnection over a real socket pair: the connection lives on the runner's loop
 * thread, while the test thread plays the remote side with plain blocking socket calls. The
 * callbacks turn what happens into short strings in a mutex-guarded list, so a test can check the
 * order of events by comparing strings. Creation, sends and teardown go through runner_.run, and
 * results captured by reference are read right after it returns. Tests with several cases call
 * close and open between them to start from a fresh pair and an empty list.
 */
#include "mervo/common/foundation/net/tcp_connection.h"

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::net {
namespace tcp_connection_test {

using namespace loop_test;

// ShutdownDrainsQueuedOutputFirst depends on a send of this size leaving a remainder in the output
// buffer, and checks that it did.
constexpr size_t kQueuedBytes = 1024 * 1024;
// Bounds each blocking recv on the peer, so an end of stream that never comes shows up as -1
// instead of hanging the test.
constexpr int kPeerReadTimeoutSeconds = 5;
// Far more than a settled loop needs over the watch below (its idle poll
// lasts 10 s), far fewer than a spinning one makes.
constexpr int64_t kMaxIdleWakeups = 5;
constexpr auto kIdleWatch = std::chrono::milliseconds(300);

// A connection over a loopback pair; the test holds the far end, blocking.
class TcpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // The callbacks are installed before connectEstablished so that the "up" event is already
  // recorded.
  void open() {
    sockets::SocketHandle pair[2];
    ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
    peer_ = static_cast<int>(pair[1]);
    timeval timeout{kPeerReadTimeoutSeconds, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ASSERT_TRUE(runner_.run([&, fd = pair[0]] {
      ASSERT_EQ(sockets::setNonBlock(fd), kStatusSuccess);
      Endpoint local, remote;
      sockets::getLocalAddr(fd, &local);
      sockets::getPeerAddr(fd, &remote);
      connection_ = std::make_shared<TcpConnection>(runner_.loop(), "test", fd, local, remote);
      // Runs for both directions of change; the state name is added only on the way down, which
      // lets a test tell kDisconnected from any other state.
      connection_->setConnectionCallback(
          [this](const TcpConnectionPtr& c) { record(c->connected() ? "up" : std::string("down:") + c->stateToString()); });
      connection_->setMessageCallback([this](const TcpConnectionPtr&, Buffer* buffer, Timestamp) {
        record("message:" + std::string(buffer->peek(), buffer->readableBytes()));
        // Emptying the buffer makes the next message event hold only bytes that arrived after this
        // one.
        buffer->retrieveAll();
      });
      connection_->setErrorCallback([this](const TcpConnectionPtr&) { record("error"); });
      connection_->setCloseCallback([this](const TcpConnectionPtr&) { record("close"); });
      connection_->connectEstablished();
    }));
  }
  void close() {
    runner_.run([&] {
      connection_->connectDestroyed();
      connection_.reset();
    });
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared after the connection is gone, so events recorded during its destruction do not leak
    // into the next case.
    events_.clear();
  }

  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy, so the caller can walk it without the lock while the loop thread keeps
  // appending.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool seen(const std::string& event) const {
    // Both iterators must come from the same copy; calling events() twice would mix two vectors.
    const auto all = events();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  void resetPeer() {
    // Linger on with a zero time-out makes close send a reset instead of an orderly end of stream.
    linger hard{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(peer_);
    // Keeps close() from closing the same descriptor number again, which may belong to another
    // socket by then.
    peer_ = -1;
  }

  LogCapture log_{kLogError};
  LoopRunner runner_;
  TcpConnectionPtr connection_;
  int peer_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(TcpConnectionTest, PeerCloseReportsDownBeforeClose) {
  ASSERT_EQ(::send(peer_, "hello", 5, 0), 5);
  ::shutdown(peer_, SHUT_WR);
  ASSERT_TRUE(waitUntil([&] { return seen("close"); }));
  EXPECT_EQ(events(), (std::vector<std::string>{"up", "message:hello", "down:kDisconnected", "close"}));
  // Late work on a closed connection is refused.
  runner_.run([&] {
    connection_->send(StringPiece("late"));
    EXPECT_EQ(connection_->outputBuffer()->readableBytes(), 0u);
  });
}

TEST_F(TcpConnectionTest, ShutdownDrainsQueuedOutputFirst) {
  const std::string payload = tls_test::patternPayload(kQueuedBytes);
  runner_.run([&] {
    connection_->send(StringPiece(payload));
    // The lambda occupies the loop thread, so no write event can drain the buffer between these
    // steps and the two counts can be compared exactly.
    const size_t queued = connection_->outputBuffer()->readableBytes();
    EXPECT_GT(queued, 0u) << "the socket took 1 MB at once";
    connection_->shutdown();
    EXPECT_EQ(connection_->state(), TcpConnection::kDisconnecting);
    connection_->send(StringPiece("after shutdown"));
    EXPECT_EQ(connection_->outputBuffer()->readableBytes(), queued);
  });
  std::string received;
  char chunk[64 * 1024];
  for (;;) {
    // 0 means the connection ended its sending side, which must come after the queued bytes; -1
    // means a time-out or an error.
    const ssize_t n = ::recv(peer_, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      EXPECT_EQ(n, 0) << "no end of stream before the read time-out";
      break;
    }
    received.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

// A send larger than the socket takes at once arrives whole and in order,
// whether the peer reads while the send runs or only after it returned.
TEST_F(TcpConnectionTest, LargeSendArrivesWholeAndInOrder) {
  struct Case {
    const char* name;
    size_t bytes;
    bool peerReadsDuringSend;
  };
  const Case cases[] = {
      {"peer drains while the send runs", 8 * kQueuedBytes, true},
      {"peer reads only after the send returned", 2 * kQueuedBytes, false},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses the connection that SetUp opened.
    if (!first) {
      close();
      open();
    }
    first = false;
    const std::string payload = tls_test::patternPayload(c.bytes);
    std::string received;
    const auto readAll = [&] {
      char chunk[64 * 1024];
      // Stops on the byte count because the connection stays open: one more recv would sit until
      // the time-out.
      while (received.size() < payload.size()) {
        const ssize_t n = ::recv(peer_, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
      }
    };
    std::thread reader;
    if (c.peerReadsDuringSend) reader = std::thread(readAll);
    ASSERT_TRUE(runner_.run([&] { connection_->send(StringPiece(payload)); }));
    if (reader.joinable()) {
      reader.join();
    } else {
      readAll();
    }
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload);
    // Everything went out: nothing stays queued and writing is off again.
    ASSERT_TRUE(waitUntil([&] {
      // Starts non-zero so that a lambda that did not run counts as not drained.
      size_t left = 1;
      runner_.run([&] { left = connection_->outputBuffer()->readableBytes(); });
      return left == 0;
    }));
    EXPECT_FALSE(seen("error"));
  }
}

// After a reset the loop must settle, with or without output waiting.
TEST_F(TcpConnectionTest, PeerResetLeavesTheLoopQuiet) {
  struct Case {
    const char* name;
    size_t queuedBytes;
  };
  const Case cases[] = {
      {"queued output meets the reset: reported, then closed", kQueuedBytes},
      {"idle connection", 0},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      close();
      open();
    }
    first = false;
    const std::string payload = c.queuedBytes > 0 ? tls_test::patternPayload(c.queuedBytes) : std::string();
    // The output must be waiting before the reset, so that the failure hits a connection with work
    // left.
    if (!payload.empty()) runner_.run([&] { connection_->send(StringPiece(payload)); });
    resetPeer();
    if (!payload.empty()) {
      ASSERT_TRUE(waitUntil([&] { return seen("close"); }));
      EXPECT_TRUE(seen("error"));
      const auto all = events();
      const auto down = std::find(all.begin(), all.end(), "down:kDisconnected");
      ASSERT_NE(down, all.end());
      ASSERT_NE(down + 1, all.end());
      // Only this pair must be adjacent; the error event may stand anywhere in the list.
      EXPECT_EQ(*(down + 1), "close");
    } else {
      ASSERT_TRUE(waitUntil([&] { return seen("error") || seen("close"); }));
    }

    // Compares poll returns across 300 ms of idling; a descriptor still watched after the reset
    // could make poll return again and again.
    const int64_t before = runner_.loop()->pollReturnCount();
    std::this_thread::sleep_for(kIdleWatch);
    EXPECT_LE(runner_.loop()->pollReturnCount() - before, kMaxIdleWakeups);
  }
}

}  // namespace tcp_connection_test
}  // namespace mervo::net
