/*
 * Starts a real coturn server on the loopback interface and checks that a Binding exchange through
 * StunPacket tells the client its own address. The fixture picks a port and spawns the server
 * before the test body, then terminates and reaps it afterwards. The test serialises one request,
 * resends the same bytes until a datagram comes back, and parses that answer. Without an
 * executable server binary the test is skipped.
 */
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/stun_packet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace mervo {
namespace {

constexpr const char* kTurnServer = "/usr/bin/turnserver";
// coturn needs a moment to bind; each try waits this long for an answer.
constexpr int kReceiveWaitMs = 200;
// At 200 ms per receive, 50 tries bound the wait at about 10 seconds.
constexpr int kMaxTries = 50;

// Port 0 lets the kernel pick a free port, which localAddress then reads back. The caller owns the
// returned descriptor; on -1 nothing is left open.
int boundUdpSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

net::Endpoint localAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return net::Endpoint(address);
}

// A stun-only coturn on a free loopback port, stopped with the fixture.
class CoturnPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kTurnServer, X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
    // The probe socket only serves to learn a free port number, and it is closed before the spawn
    // so that the server can bind that port.
    const int probe = boundUdpSocket(0);
    ASSERT_GE(probe, 0);
    port_ = localAddress(probe).port();
    ::close(probe);
    pidFile_ = ::testing::TempDir() + "/coturn-" + std::to_string(port_) + ".pid";
    const std::string portText = std::to_string(port_);
    std::vector<std::string> args = {kTurnServer, "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                                     "-L", "127.0.0.1", "-p", portText, "--pidfile", pidFile_, "--log-file", "stdout"};
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has been
    // called.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&server_, kTurnServer, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp. A server_ of 0 must not reach kill,
    // because pid 0 would signal the test's own process group.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (!pidFile_.empty()) ::unlink(pidFile_.c_str());
  }

  uint16_t port_ = 0;
  pid_t server_ = 0;
  std::string pidFile_;
};

TEST_F(CoturnPeer, BindingResponseReportsOurOwnAddress) {
  const int fd = boundUdpSocket(0);
  ASSERT_GE(fd, 0);
  const net::Endpoint self = localAddress(fd);
  timeval wait{0, kReceiveWaitMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

  Crypto crypto;
  const uint8_t transactionId[StunPacket::kTransactionIdLength] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // No password is set, so the request is 28 bytes: the 20-byte header and the 8-byte FINGERPRINT
  // attribute.
  StunPacket request(StunPacket::Request, StunPacket::Binding, transactionId, nullptr, 0, &crypto);
  std::vector<uint8_t> out(static_cast<size_t>(request.SerializedSize()));
  request.Serialize(out.data());
  const net::Endpoint server("127.0.0.1", port_);

  std::unique_ptr<StunPacket> response;
  for (int attempt = 0; attempt < kMaxTries && !response; ++attempt) {
    ::sendto(fd, out.data(), out.size(), 0, server.sockAddr(), server.sockaddrLength());
    uint8_t received[2048];
    const ssize_t length = ::recv(fd, received, sizeof(received), 0);
    // A timeout arrives here as -1, and the next try sends again, since a datagram sent before the
    // server has bound gets no answer.
    if (length <= 0) continue;
    auto data = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
    std::memcpy(data.get(), received, static_cast<size_t>(length));
    response = StunPacket::Parse(data, static_cast<int32_t>(length), &crypto);
    ASSERT_NE(response, nullptr) << "coturn answered with something we could not parse";
  }
  ::close(fd);
  ASSERT_NE(response, nullptr) << "no answer from coturn";
  EXPECT_EQ(response->messageClass(), StunPacket::SuccessResponse);
  EXPECT_EQ(response->method(), StunPacket::Binding);
  EXPECT_EQ(response->transactionId(), request.transactionId());
  ASSERT_TRUE(response->xorMappedAddress().has_value());
  // Nothing translates addresses on loopback, so the source the server sees is exactly what
  // getsockname returned for this socket.
  EXPECT_EQ(response->xorMappedAddress()->toIpPort(), self.toIpPort());
}

}  // namespace
}  // namespace mervo
