/*
 * Turns raw rtnetlink bytes into lists of links and default-route hops, and picks the way out from
 * them. parseNetlinkMessages() walks the messages in a buffer and appends to the caller's batch,
 * so one batch can collect a dump that arrives in several reads. chooseDefaultRoute() then matches
 * the collected hops against the links. Lengths found in the data are compared with the bytes left
 * before they are used, and no state is kept between calls.
 */
#include "platform/net/route_table.h"

#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace platform::net {
namespace {

// Older kernel headers lack it.
constexpr unsigned kArphrdRawIp = 519;
// IFF_LOWER_UP lives in <linux/if.h>, which clashes with <net/if.h>.
constexpr unsigned kIffLowerUp = 1u << 16;

constexpr std::array<std::string_view, 3> kWWANNamePrefixes = {"wwan", "rmnet", "ccmni"};

// Copies instead of casting, because the bytes need not be aligned for T. When too few are left,
// it returns false and leaves out untouched.
template <class T>
bool readStruct(const uint8_t* data, size_t size, T* out) {
  if (size < sizeof(T)) return false;
  std::memcpy(out, data, sizeof(T));
  return true;
}

// Calls visit(type, payload, payloadSize) for each attribute.
template <class Visit>
void forEachAttribute(const uint8_t* data, size_t size, Visit visit) {
  while (size >= sizeof(rtattr)) {
    rtattr attr;
    std::memcpy(&attr, data, sizeof(attr));
    // rta_len counts the attribute's own header, so a smaller value would make the payload size
    // below wrap around.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > size) return;
    visit(attr.rta_type, data + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
    // Attributes start on 4-byte boundaries: the name "eth0" with its terminator has rta_len 4 + 5
    // = 9, and the next attribute begins 12 bytes on. The last one may come without padding, hence
    // the check before subtracting.
    const size_t step = RTA_ALIGN(attr.rta_len);
    if (step >= size) return;
    data += step;
    size -= step;
  }
}

// A payload that is too short reads as 0, which as an interface index means none.
uint32_t readU32(const uint8_t* data, size_t size) {
  uint32_t value = 0;
  if (size >= sizeof(value)) std::memcpy(&value, data, sizeof(value));
  return value;
}

void parseLink(const uint8_t* data, size_t size, NetlinkBatch& batch) {
  ifinfomsg info;
  if (!readStruct(data, size, &info)) return;
  LinkInfo link;
  link.index = info.ifi_index;
  link.type = info.ifi_type;
  link.flags = info.ifi_flags;
  const size_t offset = NLMSG_ALIGN(sizeof(ifinfomsg));
  if (size > offset) {
    forEachAttribute(data + offset, size - offset, [&](unsigned type, const uint8_t* payload, size_t length) {
      if (type != IFLA_IFNAME) return;
      const auto* text = reinterpret_cast<const char*>(payload);
      // strnlen stops at the payload's end, so a name without a terminator is not read past it.
      link.name.assign(text, strnlen(text, length));
    });
  }
  batch.links.push_back(std::move(link));
}

void parseRoute(const uint8_t* data, size_t size, NetlinkBatch& batch) {
  rtmsg route;
  if (!readStruct(data, size, &route)) return;
  // A destination prefix of length 0 matches every address. The unicast test drops default routes
  // that only reject or discard traffic.
  if (route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST) return;
  if (route.rtm_family != AF_INET && route.rtm_family != AF_INET6) return;
  uint32_t table = route.rtm_table;
  std::vector<int> hops;
  bool sawOif = false;
  const size_t offset = NLMSG_ALIGN(sizeof(rtmsg));
  if (size > offset) {
    forEachAttribute(data + offset, size - offset, [&](unsigned type, const uint8_t* payload, size_t length) {
      if (type == RTA_TABLE) {
        // rtm_table has just 8 bits; the attribute carries the full table number and so takes
        // precedence.
        table = readU32(payload, length);
      } else if (type == RTA_OIF) {
        hops.push_back(static_cast<int>(readU32(payload, length)));
        sawOif = true;
      } else if (type == RTA_MULTIPATH) {
        // A multipath route lists its next hops back to back, and rtnh_len includes each hop's
        // nested attributes, which are stepped over. payload and length are the lambda's own
        // copies, so moving them does not disturb the outer walk.
        while (length >= sizeof(rtnexthop)) {
          rtnexthop hop;
          std::memcpy(&hop, payload, sizeof(hop));
          if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > length) break;
          hops.push_back(hop.rtnh_ifindex);
          sawOif = true;
          const size_t step = RTNH_ALIGN(hop.rtnh_len);
          if (step >= length) break;
          payload += step;
          length -= step;
        }
      }
    });
  }
  // The local table holds the machine's own addresses, never a way out.
  if (table == RT_TABLE_LOCAL) return;
  // A route that names no interface is still recorded, with index 0. One with hops over links 3
  // and 5 gives two entries.
  if (!sawOif) hops.push_back(0);
  for (int ifindex : hops) batch.defaults.push_back({route.rtm_family, ifindex});
}

// IFF_UP only says the interface was switched on; the second test asks for a working link as well,
// so an unplugged cable does not count.
bool isUsable(const LinkInfo& link) {
  if (link.type == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK)) return false;
  return (link.flags & IFF_UP) && (link.flags & (IFF_RUNNING | kIffLowerUp));
}

}  // namespace

void parseNetlinkMessages(const uint8_t* data, size_t size, NetlinkBatch& batch) {
  while (size >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, data, sizeof(header));
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size) return;
    const uint8_t* payload = data + NLMSG_HDRLEN;
    const size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        batch.done = true;
        break;
      case NLMSG_ERROR: {
        nlmsgerr error;
        // The kernel sends negative errno values, stored here as positive ones; an error of 0 is
        // an acknowledgement and leaves the batch alone.
        if (readStruct(payload, payloadSize, &error) && error.error != 0) batch.error = -error.error;
        break;
      }
      case RTM_NEWLINK:
        batch.sawChange = true;
        parseLink(payload, payloadSize, batch);
        break;
      case RTM_NEWROUTE:
        batch.sawChange = true;
        parseRoute(payload, payloadSize, batch);
        break;
      case RTM_DELLINK:
      case RTM_DELROUTE:
        // Removals are only flagged. Nothing is taken out of the lists, so the caller has to read
        // the tables again.
        batch.sawChange = true;
        break;
      default:
        break;
    }
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= size) return;
    data += step;
    size -= step;
  }
}

bool isWWANLink(const LinkInfo& link) {
  // The link type decides first, whatever the interface is called; the name prefixes cover links
  // of other types.
  if (link.type == kArphrdRawIp) return true;
  return std::any_of(kWWANNamePrefixes.begin(), kWWANNamePrefixes.end(),
                     [&](std::string_view prefix) { return link.name.starts_with(prefix); });
}

// The first usable link that is not cellular wins at once, while a cellular one is held back as
// second choice. With hops over wwan0 (index 3) and then eth0 (index 2), both up, the answer is
// Wi-Fi on 2; with eth0 down it is WWAN on 3. Hops of the same kind are ranked by their order in
// the list.
DefaultRouteChoice chooseDefaultRoute(const std::vector<DefaultRouteHop>& defaults, const std::vector<LinkInfo>& links) {
  DefaultRouteChoice cellular;
  for (const DefaultRouteHop& hop : defaults) {
    // There is no link to look up, so the route is taken as reachable, even if a cellular hop came
    // earlier.
    if (hop.ifindex == 0) return {RouteReachability::kReachableViaWiFi, 0};
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const LinkInfo& candidate) { return candidate.index == hop.ifindex; });
    // A link missing from the dump went away between the two queries.
    if (link == links.end() || !isUsable(*link)) continue;
    if (!isWWANLink(*link)) return {RouteReachability::kReachableViaWiFi, link->index};
    // Index 0 means nothing is held yet, so later cellular hops do not replace the first.
    if (cellular.ifindex == 0) cellular = {RouteReachability::kReachableViaWWAN, link->index};
  }
  return cellular;
}

RouteReachability classifyDefaultRoutes(const std::vector<DefaultRouteHop>& defaults,
                                        const std::vector<LinkInfo>& links) {
  return chooseDefaultRoute(defaults, links).reachability;
}

}  // namespace platform::net
