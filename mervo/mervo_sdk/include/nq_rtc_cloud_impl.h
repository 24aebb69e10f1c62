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

 protected:
  NqRTCCloudImpl() = default;
  ~NqRTCCloudImpl() override = default;
};

}  // namespace mervo
