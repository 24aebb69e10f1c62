#pragma once

// The SDK's implementation of NqRTCCloud as the application sees it: only
// the process-wide getter. The application keeps the pointer for the life of
// the process and never deletes it.

#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_dns_resolver_callback.h"

namespace mervo {

class NqRTCCloudImpl : public NqRTCCloud, public NqRTCDnsResolverCallback {
 public:
  // The process-wide instance, made on the first call; null when it cannot
  // be made.
  static NqRTCCloud* getInstance();
  // Deletes the process-wide instance.
  static void destroyInstance();
  // Turns each service URL into one URL per address of its host and
  // registers the host as the address's domain; reports on the calling
  // thread before it returns. A null callback drops the results.
  static void resolveDomains(const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback);

 protected:
  NqRTCCloudImpl() = default;
  ~NqRTCCloudImpl() override = default;
};

}  // namespace mervo
