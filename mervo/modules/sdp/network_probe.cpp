#include "mervo/modules/sdp/network_probe.h"

#include "mervo/common/foundation/net/dns_resolver.h"
#include "mervo/common/foundation/net/sockets_ops.h"

namespace mervo::sdp {

namespace {

void queryNameSync(const std::string& name, std::vector<std::string>* ipv4, std::vector<std::string>* ipv6) {
  net::DnsResolver::queryNameSync(name, *ipv4, *ipv6);
}

}  // namespace

const NetworkProbe& SystemNetworkProbe() {
  static const NetworkProbe probe{&net::sockets::isIpv4Available, &net::sockets::isIpv6Available, &queryNameSync};
  return probe;
}

}  // namespace mervo::sdp
