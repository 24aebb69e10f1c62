#pragma once

// Inside the SDK: where the service name resolution reports its results.

#include <cstdint>

namespace mervo {

// Service URLs to resolve (null entries are skipped) and how to report them:
// isSort one report per domain in random order, isCross one report with the
// domains' addresses interleaved.
struct NqRTCDnsResolveRequest {
  const char* const* domains = nullptr;
  uint32_t count = 0;
  bool isSort = false;
  bool isCross = false;
};

// One resolved address: "http://" or "https://", the IP address, ":" and the
// port, with the host name of the URL it came from.
struct NqRTCDnsResolvedAddress {
  const char* address = nullptr;
  const char* domain = nullptr;
};

// Called on the resolving thread, before the resolution returns. The array
// and its texts live for the call only; error is null on success.
class NqRTCDnsResolverCallback {
 public:
  virtual ~NqRTCDnsResolverCallback() = default;
  virtual void onDnsResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count,
                             const char* error) = 0;
};

}  // namespace mervo
