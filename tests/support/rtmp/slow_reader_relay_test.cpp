#include "tests/support/slow_reader_relay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {
namespace slow_reader_relay_test {

// Only against a hang; never a measured duration.
constexpr int kBoundMs = 20000;
// The client gives up writing past this: a relay that kept reading would let it through.
constexpr size_t kMaxClientBytes = 64 * 1024 * 1024;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads until `count` bytes have come; false on the peer's end or past the bound.
bool readExactly(int fd, std::string& out, size_t count) {
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kBoundMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
}

// The server behind the relay: answers once it has `replyAfter` bytes, sends
// a second text when told, and keeps everything it received.
class Upstream {
 public:
  Upstream(size_t replyAfter, std::string reply) : replyAfter_(replyAfter), reply_(std::move(reply)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 1);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Upstream() {
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
  }
  int port() const { return port_; }
  void SendLate(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    late_ = text;
    changed_.notify_all();
  }
  // What arrived, once the relay has closed the connection.
  std::string Received() {
    thread_.join();
    return received_;
  }

 private:
  void Serve() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (readExactly(fd, received_, replyAfter_)) {
      ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return !late_.empty(); });
      ::send(fd, late_.data(), late_.size(), MSG_NOSIGNAL);
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  const size_t replyAfter_;
  const std::string reply_;
  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string late_;
  std::string received_;
  std::thread thread_;
};

struct StallCase {
  const char* name;
  std::string marker;
  size_t byteLimit;
  size_t forwarded;  // client bytes the upstream gets, all of them before the stall
  std::string reply;
};

TEST(SlowReaderRelayTest, StopsReadingTheClientAfterTheMarkerOrTheLimitAndStillRelaysReplies) {
  const std::vector<StallCase> cases = {
      {"after the publish reply", SlowReaderRelay::kPublishStarted, std::numeric_limits<size_t>::max(), 100,
       std::string("..onStatus.NetStream.Publish.Start..")},
      {"after a number of client bytes", "", 64, 64, "ok"},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream upstream(c.forwarded, c.reply);
    SlowReaderRelay::Options options;
    options.upstreamPort = upstream.port();
    options.stallAfterUpstreamSays = c.marker;
    options.stallAfterClientBytes = c.byteLimit;
    auto relay = SlowReaderRelay::Start(options);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(relay->Port());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string first(100, 'A');
    sendAll(client, first);
    std::string reply;
    ASSERT_TRUE(readExactly(client, reply, c.reply.size()));
    EXPECT_EQ(reply, c.reply);
    ASSERT_TRUE(relay->WaitUntilStalled(kBoundMs));

    // The client's writes now fill the buffers and block.
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    const std::string chunk(4096, 'B');
    size_t written = 0;
    while (written < kMaxClientBytes) {
      const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n < 0) break;
      written += static_cast<size_t>(n);
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(written, kMaxClientBytes);

    // The upstream's later words still reach the client.
    upstream.SendLate("late");
    std::string late;
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) & ~O_NONBLOCK);
    ASSERT_TRUE(readExactly(client, late, 4));
    EXPECT_EQ(late, "late");

    EXPECT_EQ(relay->ClientBytesForwarded(), c.forwarded);
    EXPECT_EQ(relay->Connections(), 1);
    relay->Stop();
    EXPECT_EQ(upstream.Received(), first.substr(0, c.forwarded));
    ::close(client);
  }
}

TEST(SlowReaderRelayTest, ForwardsBothWaysUntilTheMarker) {
  Upstream upstream(3, "hi!");
  SlowReaderRelay::Options options;
  options.upstreamPort = upstream.port();
  auto relay = SlowReaderRelay::Start(options);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(relay->Port());
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  sendAll(client, "abc");
  std::string reply;
  ASSERT_TRUE(readExactly(client, reply, 3));
  EXPECT_EQ(reply, "hi!");
  // No marker yet: more client bytes go through.
  sendAll(client, std::string(50000, 'x'));
  upstream.SendLate("done");
  std::string late;
  ASSERT_TRUE(readExactly(client, late, 4));
  ::shutdown(client, SHUT_WR);
  EXPECT_FALSE(relay->Stalled());
  // The relay closes both sides when the client has ended.
  EXPECT_EQ(upstream.Received(), "abc" + std::string(50000, 'x'));
  EXPECT_EQ(relay->ClientBytesForwarded(), 50003u);
  ::close(client);
}

}  // namespace slow_reader_relay_test
}  // namespace testsupport
