#pragma once

// The service domain resolution behind NqRTCCloudImpl::resolveDomains, with
// the name lookup injectable.

#include "mervo/common/foundation/net/dns_resolver.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_dns_resolver_callback.h"

namespace mervo {

// An empty lookup asks the system resolver.
void resolveServiceDomains(const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback,
                           const net::DnsResolver::ResolveFunction& lookup);

}  // namespace mervo
