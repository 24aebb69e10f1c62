#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace mervo::net {

// One IPv4 or IPv6 socket address with port, kept in a block the size of an
// IPv6 socket address; port and IPv4 address are in network byte order.
class Endpoint {
 public:
  // The any-address of the family.
  explicit Endpoint(uint16_t port = 0, bool ipv6 = false);
  // IPv6 text in brackets ("[::1]") has them stripped; text that does not
  // parse leaves the address all zero.
  Endpoint(const std::string& ip, uint16_t port, bool ipv6 = false);
  explicit Endpoint(const sockaddr_in& address);
  explicit Endpoint(const sockaddr_in6& address);
  // Copies an AF_INET or AF_INET6 address; anything else leaves it zeroed.
  explicit Endpoint(const sockaddr& address);

  // Address text; an IPv6 address in square brackets when asked.
  std::string toIp(bool brackets = false) const;
  // "1.2.3.4:80" or "[::1]:80".
  std::string toIpPort() const;
  uint16_t port() const;
  uint16_t portNetEndian() const;
  // The stored IPv4 address; 0 for IPv6.
  uint32_t ipNetEndian() const;
  // 16 for IPv4, 28 for IPv6, 0 for any other family.
  socklen_t sockaddrLength() const;

  sa_family_t family() const { return address_.v6.sin6_family; }
  bool isIpv6() const { return family() == AF_INET6; }
  const sockaddr* sockAddr() const { return &address_.any; }
  sockaddr* mutableSockAddr() { return &address_.any; }

 private:
  static constexpr size_t kMaxIpText = 64;

  union {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } address_;
};

}  // namespace mervo::net
