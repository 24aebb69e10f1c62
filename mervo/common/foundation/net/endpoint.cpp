/*
 * Keeps an IPv4 or IPv6 address and port in one zeroed union and turns them back into text,
 * numbers and a length for socket calls. The family stored at construction steers the readers, so
 * an endpoint with neither family gives empty text and length 0. Byte order is converted only at
 * the edges, by htons on the way in and port() on the way out.
 */
#include "mervo/common/foundation/net/endpoint.h"

#include <arpa/inet.h>

#include <cstring>

namespace mervo::net {

Endpoint::Endpoint(uint16_t port, bool ipv6) {
  std::memset(&address_, 0, sizeof(address_));
  if (ipv6) {
    address_.v6.sin6_family = AF_INET6;
    address_.v6.sin6_addr = in6addr_any;
    address_.v6.sin6_port = htons(port);
  } else {
    address_.v4.sin_family = AF_INET;
    address_.v4.sin_addr.s_addr = htonl(INADDR_ANY);
    address_.v4.sin_port = htons(port);
  }
}

Endpoint::Endpoint(const std::string& ip, uint16_t port, bool ipv6) : Endpoint(port, ipv6) {
  if (ipv6) {
    std::string text = ip;
    // inet_pton takes no brackets: "[::1]" has 5 characters, so substr(1, 3) leaves "::1". The
    // size test keeps size() - 2 from wrapping on a lone "[".
    if (text.find('[') != std::string::npos && text.size() >= 2) text = text.substr(1, text.size() - 2);
    if (::inet_pton(AF_INET6, text.c_str(), &address_.v6.sin6_addr) != 1) address_.v6.sin6_addr = in6addr_any;
  } else if (::inet_pton(AF_INET, ip.c_str(), &address_.v4.sin_addr) != 1) {
    address_.v4.sin_addr.s_addr = htonl(INADDR_ANY);
  }
}

Endpoint::Endpoint(const sockaddr_in& address) {
  std::memset(&address_, 0, sizeof(address_));
  address_.v4 = address;
}

Endpoint::Endpoint(const sockaddr_in6& address) {
  std::memset(&address_, 0, sizeof(address_));
  address_.v6 = address;
}

Endpoint::Endpoint(const sockaddr& address) {
  std::memset(&address_, 0, sizeof(address_));
  if (address.sa_family == AF_INET) {
    std::memcpy(&address_.v4, &address, sizeof(sockaddr_in));
  } else if (address.sa_family == AF_INET6) {
    // Reads past the end of a plain sockaddr, so the reference must point into storage that holds
    // a whole sockaddr_in6.
    std::memcpy(&address_.v6, &address, sizeof(sockaddr_in6));
  }
}

std::string Endpoint::toIp(bool brackets) const {
  char text[kMaxIpText] = {};
  if (isIpv6()) {
    ::inet_ntop(AF_INET6, &address_.v6.sin6_addr, text, sizeof(text));
    return brackets ? "[" + std::string(text) + "]" : std::string(text);
  }
  if (family() == AF_INET) ::inet_ntop(AF_INET, &address_.v4.sin_addr, text, sizeof(text));
  return text;
}

std::string Endpoint::toIpPort() const { return toIp(true) + ":" + std::to_string(port()); }

uint16_t Endpoint::port() const { return ntohs(portNetEndian()); }

uint16_t Endpoint::portNetEndian() const {
  // sin_port and sin6_port share their offset.
  return address_.v4.sin_port;
}

uint32_t Endpoint::ipNetEndian() const { return family() == AF_INET ? address_.v4.sin_addr.s_addr : 0; }

socklen_t Endpoint::sockaddrLength() const {
  switch (family()) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return 0;
  }
}

}  // namespace mervo::net
