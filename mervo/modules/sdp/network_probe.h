#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mervo::sdp {

// What the answer readers ask of the local network; tests substitute it.
struct NetworkProbe {
  std::function<bool()> isIpv4Available;
  std::function<bool()> isIpv6Available;
  // Appends the name's IPv4 and IPv6 addresses in resolver order; the lists
  // are not cleared first. Blocks the calling thread.
  std::function<void(const std::string& name, std::vector<std::string>* ipv4, std::vector<std::string>* ipv6)>
      queryNameSync;
};

// The real socket-family checks and the SDK's synchronous name lookup.
const NetworkProbe& SystemNetworkProbe();

}  // namespace mervo::sdp
