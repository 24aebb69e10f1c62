#include "mervo/modules/sdp/network_probe.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace mervo::sdp {

namespace {

// The resolver hands back at most this many addresses.
constexpr int kMaxResolvedAddresses = 8;

void queryNameSync(const std::string& name, std::vector<std::string>* ipv4, std::vector<std::string>* ipv6) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
  if (rc != 0) {
    MERVO_LOG_WARN("DnsResolver::queryName pj_getaddrinfo error: %d", rc);
    return;
  }
  int count = 0;
  for (const addrinfo* it = results; it != nullptr && count < kMaxResolvedAddresses; it = it->ai_next, ++count) {
    char text[INET6_ADDRSTRLEN] = {};
    if (it->ai_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) ipv4->emplace_back(text);
    } else if (it->ai_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
      if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof(text))) ipv6->emplace_back(text);
    }
  }
  ::freeaddrinfo(results);
}

}  // namespace

const NetworkProbe& SystemNetworkProbe() {
  static const NetworkProbe probe{&net::sockets::isIpv4Available, &net::sockets::isIpv6Available, &queryNameSync};
  return probe;
}

}  // namespace mervo::sdp
