#pragma once

// What the kernel's routing messages say about the internet route: the
// default routes, the links they leave by, and how the client reads them.
// Pure functions over netlink message buffers, so they can be fed recorded
// or synthetic messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::net {

// How the default route can be reached; the values are the ones the app publishes.
enum class RouteReachability : int {
  kNotReachable = 0,
  kReachableViaWWAN = 1,
  kReachableViaWiFi = 2,  // Wi-Fi or a wired link
};

struct LinkInfo {
  int index = 0;
  std::string name;
  unsigned type = 0;   // ARPHRD_*
  unsigned flags = 0;  // IFF_*
};

// One next hop of a default route; ifindex 0 when the route names no
// interface (a nexthop object), which is taken as reachable.
struct DefaultRouteHop {
  int family = 0;
  int ifindex = 0;
};

// What one batch of netlink messages held.
struct NetlinkBatch {
  std::vector<LinkInfo> links;            // RTM_NEWLINK
  std::vector<DefaultRouteHop> defaults;  // RTM_NEWROUTE of a usable default route
  bool sawChange = false;                 // any route or link message (new or deleted)
  bool done = false;                      // NLMSG_DONE
  int error = 0;                          // errno of an NLMSG_ERROR, 0 when none
};

// Parses every message in the buffer and adds it to `batch`. Truncated or
// malformed messages end the parse quietly; what came before them counts.
void parseNetlinkMessages(const uint8_t* data, size_t size, NetlinkBatch& batch);

// A cellular modem: named like one, or a raw-IP device.
bool isWWANLink(const LinkInfo& link);

// The way out the default routes give: how it is reached and the link it
// leaves by (0 when none, or when the route names no interface).
struct DefaultRouteChoice {
  RouteReachability reachability = RouteReachability::kNotReachable;
  int ifindex = 0;
};

// The best way out over the given default routes: the first usable
// non-cellular link wins over a cellular one; loopback and links that are
// down count as none.
DefaultRouteChoice chooseDefaultRoute(const std::vector<DefaultRouteHop>& defaults, const std::vector<LinkInfo>& links);

// How the best way out is reached.
RouteReachability classifyDefaultRoutes(const std::vector<DefaultRouteHop>& defaults,
                                        const std::vector<LinkInfo>& links);

}  // namespace platform::net
