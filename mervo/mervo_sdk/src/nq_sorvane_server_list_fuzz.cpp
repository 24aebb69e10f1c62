// Arbitrary dispatch replies through the server-list parsers, under every
// combination of usable families and requests: 0 or -1, never a crash; every
// endpoint has a host fit for a URL and a port 1-65535; a failure adds none.

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_sorvane_sdk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void discard(int, const char*, int) {}

bool usable(const std::string& host, int32_t port) {
  if (port < 1 || port > mervo::NqSorvaneSDK::kMaxPort) return false;
  const bool inBrackets = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  return mervo::NqSorvaneSDK::isUsableHost(inBrackets ? host.substr(1, host.size() - 2) : host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    mervo::logSetWriter(&discard);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  // The first byte's low bits: IPv4 usable, IPv6 usable, secure, not IPv6.
  const uint8_t flags = data[0];
  const mervo::NqSorvaneSDK::AddressFamilies families{(flags & 1) != 0, (flags & 2) != 0};
  const bool secureIn = (flags & 4) != 0;
  const bool notIPv6 = (flags & 8) != 0;
  const std::string json(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<mervo::ServerEndpoint> list;
  bool secure = secureIn;
  const int32_t result = mervo::NqSorvaneSDK::parseServerList(json, list, secure, notIPv6, families);
  if (result != 0 && result != -1) __builtin_trap();
  if (result != 0 && !list.empty()) __builtin_trap();
  for (const mervo::ServerEndpoint& endpoint : list) {
    if (!usable(endpoint.host, endpoint.port)) __builtin_trap();
  }

  std::string host = "unset";
  int32_t port = -7;
  secure = secureIn;
  const int32_t single = mervo::NqSorvaneSDK::parseServer(json, host, port, secure, notIPv6, families);
  if (single != 0 && single != -1) __builtin_trap();
  const bool untouched = host == "unset" && port == -7 && secure == secureIn;
  if (single != 0 && !untouched) __builtin_trap();
  if (!untouched && !usable(host, port)) __builtin_trap();
  return 0;
}
