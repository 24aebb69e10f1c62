/*
 * Exercises a UDP client over loopback with a real event loop thread and a plain socket as the
 * sender. Callbacks run on the loop's thread while the test body sends and waits, so results cross
 * over through latches, promises or a mutex. The tests cover batching of reads, datagram size
 * limits, the start and stop states, and the search for a free port.
 */
#include "mervo/common/foundation/net/udp/udp_client.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace mervo::net {
namespace {

constexpr auto kFailSafe = std::chrono::seconds(5);

class UdpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
    loop_ = thread_.startLoop();
    client_ = std::make_shared<UdpClient>(loop_, false);
    sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose a free port for the sender.
    const Endpoint any("127.0.0.1", 0);
    ASSERT_EQ(::bind(sender_, any.sockAddr(), any.sockaddrLength()), 0);
  }
  void TearDown() override {
    // The client goes before the loop thread stops, because both Stop and the destructor may still
    // hand work to the loop.
    client_->Stop();
    client_.reset();
    thread_.stop();
    ::close(sender_);
    logSetLevel(savedLevel_);
  }

  void send(size_t size) {
    const std::vector<char> bytes(size, 'x');
    // The client is bound to all local addresses, so its port can be reached through loopback.
    const Endpoint to("127.0.0.1", client_->localPort());
    ASSERT_EQ(::sendto(sender_, bytes.data(), bytes.size(), 0, to.sockAddr(), to.sockaddrLength()),
              static_cast<ssize_t>(size));
  }

  int savedLevel_ = kLogInfo;
  EventLoopThread thread_{"udp_test"};
  EventLoop* loop_ = nullptr;
  std::shared_ptr<UdpClient> client_;
  int sender_ = -1;
};

TEST_F(UdpClientTest, TwentyWaitingDatagramsArriveAsSixteenThenFour) {
  constexpr int kDatagrams = 20;
  // Keyed by the loop's poll count, so datagrams read in one round share an entry, and the map's
  // order gives the rounds in sequence.
  std::map<int64_t, int> perIteration;  // loop thread until `received` is done
  CountDownLatch received(kDatagrams);
  client_->setMessageCallback([&](std::unique_ptr<char[]>, int32_t, const Endpoint&) {
    ++perIteration[loop_->pollReturnCount()];
    received.countDown();
  });
  ASSERT_TRUE(client_->Start().ok());
  // Hold the loop (after it has begun reading) until all datagrams wait.
  CountDownLatch holding(1), release(1);
  // Queued after the client's own start task. While the loop waits here the datagrams pile up in
  // the socket, so the first read finds all 20 and takes 16.
  loop_->runInLoop([&] {
    holding.countDown();
    release.wait();
  });
  holding.wait();
  for (int i = 0; i < kDatagrams; ++i) send(100);
  release.countDown();
  received.wait();
  std::vector<int> batches;
  for (const auto& [iteration, count] : perIteration) batches.push_back(count);
  EXPECT_EQ(batches, (std::vector<int>{16, 4}));
}

TEST_F(UdpClientTest, DeliversDatagramsUpToTheBufferSizeOnly) {
  struct Case {
    const char* name;
    std::vector<size_t> sent;
    std::vector<int32_t> delivered;
  };
  // Each case ends with a 10-byte datagram as its end marker. Once that arrives, anything sent
  // before it has been delivered or dropped.
  const Case cases[] = {
      {"oversized datagram is dropped whole", {3000, 10}, {10}},
      {"largest datagram is delivered", {2048, 10}, {2048, 10}},
      {"empty datagram ends the read without a callback", {0, 10}, {10}},
  };
  std::mutex mutex;
  std::vector<int32_t> delivered;
  std::promise<void>* marker = nullptr;
  uint16_t senderPort = 0;
  client_->setMessageCallback([&](std::unique_ptr<char[]> data, int32_t length, const Endpoint& from) {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(data[length - 1], 'x');
    EXPECT_EQ(from.port(), senderPort);
    delivered.push_back(length);
    if (length == 10) marker->set_value();
  });
  sockaddr_in local;
  socklen_t localLength = sizeof(local);
  ::getsockname(sender_, reinterpret_cast<sockaddr*>(&local), &localLength);
  // Fixed before Start, so the callback on the loop's thread never sees it change.
  senderPort = ntohs(local.sin_port);
  ASSERT_TRUE(client_->Start().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mutex);
      delivered.clear();
      marker = &done;
    }
    for (const size_t size : c.sent) send(size);
    // Limits the wait, so a lost marker fails the test and does not hang it.
    ASSERT_EQ(done.get_future().wait_for(kFailSafe), std::future_status::ready);
    // The callback fulfils the promise while holding this mutex, so taking it also waits for the
    // callback to finish before done is destroyed.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST_F(UdpClientTest, SendToWorksOnlyWhileStarted) {
  const char byte = 'x';
  // Sending over UDP needs no listener at the destination, so the result depends on the client's
  // state and arguments alone.
  const Endpoint to("127.0.0.1", 9);
  EXPECT_FALSE(client_->SendTo(&byte, 1, to).ok());
  ASSERT_TRUE(client_->Start().ok());
  EXPECT_GE(client_->localPort(), UdpClient::kMinRandomPort);
  EXPECT_EQ(client_->localIp(), "0.0.0.0");
  EXPECT_TRUE(client_->SendTo(&byte, 1, to).ok());
  // The length check comes after the stopped check, so this code can be seen only on a running
  // client.
  EXPECT_EQ(client_->SendTo(&byte, 0, to).code(), kStatusInvalidArgument);
  EXPECT_TRUE(client_->Stop().ok());
  EXPECT_TRUE(client_->Stop().ok());  // only logs
  EXPECT_FALSE(client_->SendTo(&byte, 1, to).ok());
  EXPECT_FALSE(client_->Start().ok());  // a stopped client is not started again
}

TEST(UdpClientPortTest, EveryCandidatePortTakenReportsNoPort) {
  constexpr uint16_t kStride = UdpClient::kPortStep;
  constexpr int kTries = UdpClient::kPortTries;
  // Find a start port whose whole candidate range this test can occupy.
  std::vector<int> held;
  uint16_t start = 0;
  // Tries 40001, 40978 and so on up to 59541, whose last candidate is 59541 + 1990 = 61531, within
  // the port range. A start of 0 means no range has been found yet.
  for (uint16_t base = 40001; base < 60000 && start == 0; base += 977) {
    // Frees the ports of a partly occupied range before moving on to the next.
    for (int fd : held) ::close(fd);
    held.clear();
    bool all = true;
    for (int i = 0; i < kTries && all; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      // Binds the same wildcard addresses that createSockByPort will ask for, so each of its 200
      // attempts collides.
      const Endpoint at(static_cast<uint16_t>(base + i * kStride), false);
      all = ::bind(fd, at.sockAddr(), at.sockaddrLength()) == 0;
      held.push_back(fd);
    }
    if (all) start = base;
  }
  ASSERT_NE(start, 0);
  const int savedLevel = logLevel();
  logSetLevel(0);
  sockets::SocketHandle handle = 0;
  const Status status = UdpClient::createSockByPort(start, &handle, false);
  logSetLevel(savedLevel);
  EXPECT_EQ(status.code(), statusFromErrno(EADDRINUSE));
  EXPECT_EQ(status.message(), "createSockByPort: Unable to find appropriate ports");
  EXPECT_EQ(handle, sockets::kInvalidSocket);
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace mervo::net
