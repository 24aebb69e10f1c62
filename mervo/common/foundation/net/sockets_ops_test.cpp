#include "mervo/common/foundation/net/sockets_ops.h"

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/tcp_socket.h"
#include "mervo/common/foundation/net/udp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace mervo::net {
namespace {

TEST(SocketsTest, IsValidIpv4) {
  struct Case {
    const char* text;
    bool valid;
    const char* why;
  };
  const Case cases[] = {
      {"10.0.0.255", true, "top value of a part"},
      {"0.0.0.0", true, "all zero"},
      {"127.0.0.1", true, "loopback"},
      {"256.1.1.1", false, "a part above 255"},
      {"1.2.3", false, "three parts"},
      {"", false, "empty"},
      {"1a2b3c4", false, "letters in place of dots"},
      {"1.2.3.4.5", false, "five parts"},
      {"1.2.3.4abc", false, "trailing junk"},
      {" 1.2.3.4", false, "leading space"},
      {"-1.2.3.4", false, "sign"},
      {"1..2.3", false, "empty part"},
      {"::1", false, "IPv6"},
  };
  for (const auto& c : cases) EXPECT_EQ(sockets::isValidIpv4(c.text), c.valid) << c.text << " (" << c.why << ")";
}

TEST(EndpointTest, ParsingAndPrinting) {
  struct Case {
    const char* name;
    std::string ip;
    uint16_t port;
    bool ipv6;
    std::string toIp;
    std::string toIpPort;
    socklen_t length;
  };
  const Case cases[] = {
      {"IPv4 address", "192.168.1.20", 8080, false, "192.168.1.20", "192.168.1.20:8080", 16},
      {"IPv6 in brackets loses them", "[fe80::1]", 443, true, "fe80::1", "[fe80::1]:443", 28},
      {"IPv6 without brackets", "::1", 5, true, "::1", "[::1]:5", 28},
      {"IPv6 is printed in its short form", "2001:0db8:0000:0000:0000:0000:0000:0001", 1, true, "2001:db8::1",
       "[2001:db8::1]:1", 28},
      {"unparsable IPv4 gives the any-address", "not-an-ip", 80, false, "0.0.0.0", "0.0.0.0:80", 16},
      {"unparsable IPv6 gives the any-address", "[zz::1]", 80, true, "::", "[::]:80", 28},
      {"IPv6 text with the IPv4 flag does not parse", "::1", 80, false, "0.0.0.0", "0.0.0.0:80", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Endpoint endpoint(c.ip, c.port, c.ipv6);
    EXPECT_EQ(endpoint.toIp(), c.toIp);
    EXPECT_EQ(endpoint.toIp(true), c.ipv6 ? "[" + c.toIp + "]" : c.toIp);
    EXPECT_EQ(endpoint.toIpPort(), c.toIpPort);
    EXPECT_EQ(endpoint.port(), c.port);
    EXPECT_EQ(endpoint.portNetEndian(), htons(c.port));
    EXPECT_EQ(endpoint.sockaddrLength(), c.length);
  }
}

TEST(EndpointTest, AnyAddressAndRawForms) {
  const Endpoint any4(9000);
  EXPECT_EQ(any4.toIpPort(), "0.0.0.0:9000");
  const Endpoint any6(9000, true);
  EXPECT_EQ(any6.toIpPort(), "[::]:9000");

  const Endpoint loopback("127.0.0.1", 1);
  EXPECT_EQ(loopback.ipNetEndian(), htonl(INADDR_LOOPBACK));

  const Endpoint copied(*loopback.sockAddr());
  EXPECT_EQ(copied.toIpPort(), "127.0.0.1:1");

  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  EXPECT_EQ(Endpoint(unknown).sockaddrLength(), 0u);
}

TEST(SocketsTest, CreateSocketRefusesOtherTypes) {
  sockets::SocketHandle handle = 123;
  EXPECT_EQ(sockets::createSocket(AF_INET, SOCK_RAW, &handle), kStatusInvalidArgument);
  EXPECT_EQ(handle, sockets::kInvalidSocket);
  EXPECT_EQ(sockets::createSocket(AF_INET, SOCK_SEQPACKET, &handle), kStatusInvalidArgument);

  ASSERT_EQ(sockets::createSocket(AF_INET, SOCK_DGRAM, &handle), kStatusSuccess);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(sockets::closeSocket(handle), kStatusSuccess);
}

TEST(SocketsTest, SystemErrorsAreErrnoPlusOffset) {
  int count = 0;
  EXPECT_EQ(sockets::bytesAvailable(-1, &count), 120000 + EBADF);
  EXPECT_EQ(sockets::setNonBlock(-1), 120000 + EBADF);
  EXPECT_EQ(sockets::getSocketError(-1), 120000 + EBADF);
  Endpoint address;
  EXPECT_EQ(sockets::getPeerAddr(-1, &address), 120000 + EBADF);
  EXPECT_FALSE(sockets::isSelfConnect(-1));
}

TEST(SocketsTest, SocketPairIsConnectedLoopbackTcp) {
  sockets::SocketHandle pair[2];
  ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);

  Endpoint local;
  Endpoint peer;
  ASSERT_EQ(sockets::getLocalAddr(pair[0], &local), kStatusSuccess);
  ASSERT_EQ(sockets::getPeerAddr(pair[1], &peer), kStatusSuccess);
  EXPECT_EQ(local.toIpPort(), peer.toIpPort()) << "the accepted end sees the connecting end";
  EXPECT_EQ(local.toIp(), "127.0.0.1");
  int type = 0;
  socklen_t length = sizeof(type);
  ASSERT_EQ(::getsockopt(static_cast<int>(pair[0]), SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  EXPECT_FALSE(sockets::isSelfConnect(pair[0]));

  ASSERT_EQ(::send(static_cast<int>(pair[0]), "ping", 4, 0), 4);
  pollfd readable{static_cast<int>(pair[1]), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, -1), 1);
  int waiting = 0;
  EXPECT_EQ(sockets::bytesAvailable(pair[1], &waiting), kStatusSuccess);
  EXPECT_EQ(waiting, 4);

  sockets::closeSocket(pair[0]);
  sockets::closeSocket(pair[1]);
}

TEST(SocketsTest, SelfConnectIsDetectedOnIpv4) {
  // A socket bound to a port and connected to that same port meets itself.
  sockets::SocketHandle handle;
  ASSERT_EQ(sockets::createSocket(AF_INET, SOCK_STREAM, &handle), kStatusSuccess);
  TcpSocket socket(handle);
  socket.setReuseAddr(true);
  socket.bindAddress(Endpoint("127.0.0.1", 0));
  Endpoint bound;
  ASSERT_EQ(sockets::getLocalAddr(handle, &bound), kStatusSuccess);
  ASSERT_EQ(socket.connect(bound), kStatusSuccess);
  EXPECT_TRUE(sockets::isSelfConnect(handle));
}

TEST(SocketsTest, ConnectedIpv6IsNeverSelfConnect) {
  if (!sockets::isIpv6Available()) GTEST_SKIP() << "no IPv6 on this machine";
  sockets::SocketHandle listenHandle;
  ASSERT_EQ(sockets::createSocket(AF_INET6, SOCK_STREAM, &listenHandle), kStatusSuccess);
  TcpSocket listener(listenHandle);
  const Endpoint loopback("[::1]", 0, true);
  if (::bind(static_cast<int>(listenHandle), loopback.sockAddr(), loopback.sockaddrLength()) != 0) {
    GTEST_SKIP() << "no IPv6 loopback address";
  }
  listener.listen();
  Endpoint bound;
  ASSERT_EQ(sockets::getLocalAddr(listenHandle, &bound), kStatusSuccess);

  sockets::SocketHandle clientHandle;
  ASSERT_EQ(sockets::createSocket(AF_INET6, SOCK_STREAM, &clientHandle), kStatusSuccess);
  TcpSocket client(clientHandle);
  ASSERT_EQ(client.connect(bound), kStatusSuccess);
  Endpoint peer;
  TcpSocket accepted(listener.accept(&peer));
  ASSERT_GE(accepted.fd(), 0);
  EXPECT_EQ(peer.toIp(), "::1");
  EXPECT_TRUE(peer.isIpv6());
  EXPECT_FALSE(sockets::isSelfConnect(clientHandle));
}

TEST(SocketsTest, RefusedNonblockingConnectReportsSocketError) {
  // Find a free port by binding and closing a listener there.
  Endpoint target;
  {
    sockets::SocketHandle handle;
    ASSERT_EQ(sockets::createSocket(AF_INET, SOCK_STREAM, &handle), kStatusSuccess);
    TcpSocket probe(handle);
    probe.bindAddress(Endpoint("127.0.0.1", 0));
    ASSERT_EQ(sockets::getLocalAddr(handle, &target), kStatusSuccess);
  }
  sockets::SocketHandle handle;
  ASSERT_EQ(sockets::createNonblocking(AF_INET, SOCK_STREAM, &handle), kStatusSuccess);
  TcpSocket socket(handle);
  const StatusCode started = socket.connect(target);
  if (started == 120000 + EINPROGRESS) {
    pollfd writable{static_cast<int>(handle), POLLOUT, 0};
    ASSERT_EQ(::poll(&writable, 1, -1), 1);
    EXPECT_EQ(sockets::getSocketError(handle), 120000 + ECONNREFUSED);
  } else {
    EXPECT_EQ(started, 120000 + ECONNREFUSED);
  }
}

TEST(SocketsTest, ShutdownWriteEndsPeersStream) {
  sockets::SocketHandle pair[2];
  ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
  TcpSocket writer(pair[0]);
  TcpSocket reader(pair[1]);
  EXPECT_EQ(writer.setTcpNoDelay(true), kStatusSuccess);
  EXPECT_EQ(writer.shutdownWrite(), kStatusSuccess);
  char byte;
  EXPECT_EQ(::recv(static_cast<int>(reader.fd()), &byte, 1, 0), 0);
}

TEST(SocketsTest, UdpSocketConnectsOnLoopback) {
  sockets::SocketHandle handle;
  ASSERT_EQ(sockets::createSocket(AF_INET, SOCK_DGRAM, &handle), kStatusSuccess);
  UdpSocket socket(handle);
  EXPECT_EQ(socket.connect(Endpoint("127.0.0.1", 9)), kStatusSuccess);
  Endpoint peer;
  ASSERT_EQ(sockets::getPeerAddr(handle, &peer), kStatusSuccess);
  EXPECT_EQ(peer.toIpPort(), "127.0.0.1:9");
}

TEST(SocketsTest, FamiliesAvailable) { EXPECT_TRUE(sockets::isIpv4Available()); }

using SocketsDeathTest = ::testing::Test;

TEST(SocketsDeathTest, BindAndListenFailuresEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Endpoint any(0);
  EXPECT_DEATH(sockets::bindOrDie(-1, any.sockAddr(), any.sockaddrLength()), "");
  EXPECT_DEATH(sockets::listenOrDie(-1), "");
}

}  // namespace
}  // namespace mervo::net
