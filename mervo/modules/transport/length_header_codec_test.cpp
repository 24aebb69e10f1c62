#include "mervo/modules/transport/length_header_codec.h"

#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/tcp_connection.h"
#include "mervo/modules/transport/ice_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing_support::LogCapture;
using testing_support::LoopThread;

// A codec sending over one end of a loopback pair; the test reads the other
// end as the peer would.
class LengthHeaderCodecTest : public ::testing::Test {
 protected:
  static constexpr int kWaitBoundMs = 5000;

  void SetUp() override {
    net::sockets::SocketHandle pair[2];
    ASSERT_EQ(net::sockets::createSocketPair(pair), kStatusSuccess);
    peer_ = static_cast<int>(pair[1]);
    loop_.run([&, fd = pair[0]] {
      ASSERT_EQ(net::sockets::setNonBlock(fd), kStatusSuccess);
      net::Endpoint local;
      net::Endpoint remote;
      net::sockets::getLocalAddr(fd, &local);
      net::sockets::getPeerAddr(fd, &remote);
      connection_ = std::make_shared<net::TcpConnection>(loop_.loop(), "codec", fd, local, remote);
      connection_->connectEstablished();
    });
    ASSERT_TRUE(connection_ && connection_->connected());
  }
  void TearDown() override {
    loop_.run([&] {
      if (connection_) connection_->connectDestroyed();
      connection_.reset();
    });
    if (peer_ >= 0) ::close(peer_);
  }

  // Exactly `n` bytes from the peer's end, or what came within the bound.
  std::string readPeer(size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, kWaitBoundMs) != 1) break;
      const ssize_t got = ::read(peer_, buffer, std::min(sizeof(buffer), n - out.size()));
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }
  // One frame as the peer parses it: its header's length, then that many bytes.
  std::string readFrame() {
    const std::string header = readPeer(LengthHeaderCodec::kHeaderLength);
    if (header.size() != LengthHeaderCodec::kHeaderLength) return "<no header>";
    const size_t length = static_cast<uint8_t>(header[0]) << 8 | static_cast<uint8_t>(header[1]);
    return readPeer(length);
  }

  LogCapture log_{kLogDebug};  // keeps the loop's lines off the console
  LoopThread loop_;
  LengthHeaderCodec codec_{nullptr};
  net::TcpConnectionPtr connection_;
  int peer_ = -1;
};

TEST_F(LengthHeaderCodecTest, APacketTheHeaderCannotCarryIsRefusedAndTheStreamStaysInStep) {
  struct Case {
    const char* name;
    int32_t length;
    bool sent;
  };
  const Case cases[] = {
      {"the longest packet the header carries goes out whole", LengthHeaderCodec::kMaxSendLength, true},
      {"one byte more is refused", LengthHeaderCodec::kMaxSendLength + 1, false},
      {"a negative length is refused", -1, false},
  };
  const std::string marker = "next";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> packet(static_cast<size_t>(std::max(c.length, 0)));
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<char>('a' + i % 26);

    EXPECT_EQ(codec_.Send(connection_, packet.data(), c.length), c.sent);
    // The next packet is the next frame the peer reads.
    ASSERT_TRUE(codec_.Send(connection_, marker.data(), static_cast<int32_t>(marker.size())));
    if (c.sent) {
      EXPECT_EQ(readFrame(), std::string(packet.begin(), packet.end()));
    }
    EXPECT_EQ(readFrame(), marker);
  }
}

}  // namespace
}  // namespace mervo
