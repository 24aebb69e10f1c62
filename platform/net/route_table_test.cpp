#include "platform/net/route_table.h"

#include <gtest/gtest.h>

#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::net {
namespace {

constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;
constexpr unsigned kArphrdRawIp = 519;

// Builds netlink messages the way the kernel lays them out.
class MessageBuffer {
 public:
  MessageBuffer& link(int index, const std::string& name, unsigned type, unsigned flags) {
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_type = static_cast<unsigned short>(type);
    info.ifi_flags = flags;
    std::vector<uint8_t> body = bytesOf(info);
    attribute(body, IFLA_IFNAME, name.c_str(), name.size() + 1);
    return message(RTM_NEWLINK, body);
  }

  struct Route {
    int family = AF_INET;
    unsigned char dstLen = 0;
    unsigned char type = RTN_UNICAST;
    unsigned char table = RT_TABLE_MAIN;
    std::vector<int> oifs;  // one: RTA_OIF; several: RTA_MULTIPATH
  };

  MessageBuffer& route(const Route& r, uint16_t kind = RTM_NEWROUTE) {
    rtmsg msg{};
    msg.rtm_family = static_cast<unsigned char>(r.family);
    msg.rtm_dst_len = r.dstLen;
    msg.rtm_type = r.type;
    msg.rtm_table = r.table;
    std::vector<uint8_t> body = bytesOf(msg);
    const uint32_t table = r.table;
    attribute(body, RTA_TABLE, &table, sizeof(table));
    if (r.oifs.size() == 1) {
      const uint32_t oif = static_cast<uint32_t>(r.oifs[0]);
      attribute(body, RTA_OIF, &oif, sizeof(oif));
    } else if (r.oifs.size() > 1) {
      std::vector<uint8_t> hops;
      for (int oif : r.oifs) {
        rtnexthop hop{};
        hop.rtnh_len = sizeof(rtnexthop);
        hop.rtnh_ifindex = oif;
        const std::vector<uint8_t> bytes = bytesOf(hop);
        hops.insert(hops.end(), bytes.begin(), bytes.end());
      }
      attribute(body, RTA_MULTIPATH, hops.data(), hops.size());
    }
    return message(kind, body);
  }

  MessageBuffer& done() { return message(NLMSG_DONE, std::vector<uint8_t>(sizeof(int), 0)); }

  MessageBuffer& error(int negativeErrno) {
    nlmsgerr err{};
    err.error = negativeErrno;
    return message(NLMSG_ERROR, bytesOf(err));
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  template <class T>
  static std::vector<uint8_t> bytesOf(const T& value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    out.resize(NLMSG_ALIGN(out.size()), 0);
    return out;
  }

  static void attribute(std::vector<uint8_t>& body, unsigned short type, const void* data, size_t size) {
    rtattr attr{};
    attr.rta_type = type;
    attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    const size_t start = body.size();
    body.resize(start + RTA_SPACE(size), 0);
    std::memcpy(body.data() + start, &attr, sizeof(attr));
    std::memcpy(body.data() + start + RTA_LENGTH(0), data, size);
  }

  MessageBuffer& message(uint16_t type, const std::vector<uint8_t>& body) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = type;
    const size_t start = bytes_.size();
    bytes_.resize(start + NLMSG_SPACE(body.size()), 0);
    std::memcpy(bytes_.data() + start, &header, sizeof(header));
    std::memcpy(bytes_.data() + start + NLMSG_HDRLEN, body.data(), body.size());
    return *this;
  }

  std::vector<uint8_t> bytes_;
};

using Route = MessageBuffer::Route;

MessageBuffer standardLinks() {
  MessageBuffer buffer;
  buffer.link(1, "lo", ARPHRD_LOOPBACK, kUpRunning | IFF_LOOPBACK)
      .link(2, "eth0", ARPHRD_ETHER, kUpRunning)
      .link(3, "wlan0", ARPHRD_ETHER, kUpRunning)
      .link(4, "wwan0", ARPHRD_NONE, kUpRunning)
      .link(5, "eth1", ARPHRD_ETHER, IFF_UP)  // cable pulled: up but not running
      .link(6, "qmimux0", kArphrdRawIp, kUpRunning);
  return buffer;
}

// The standard links and a dump of these routes, each read as the monitor reads its dumps.
struct ParsedDumps {
  NetlinkBatch links;
  NetlinkBatch routes;
};

ParsedDumps parsedDumps(const std::vector<Route>& routeRows) {
  MessageBuffer linkDump = standardLinks();
  linkDump.done();
  MessageBuffer routeDump;
  for (const Route& r : routeRows) routeDump.route(r);
  routeDump.done();
  ParsedDumps parsed;
  parseNetlinkMessages(linkDump.bytes().data(), linkDump.bytes().size(), parsed.links);
  parseNetlinkMessages(routeDump.bytes().data(), routeDump.bytes().size(), parsed.routes);
  return parsed;
}

struct ReachabilityRow {
  const char* name;
  std::vector<Route> routes;
  RouteReachability expected;
};

class ReachabilityTest : public testing::TestWithParam<ReachabilityRow> {};

TEST_P(ReachabilityTest, ClassifiesTheDefaultRoutesOfADump) {
  const auto [links, routes] = parsedDumps(GetParam().routes);
  ASSERT_TRUE(links.done);
  ASSERT_TRUE(routes.done);
  ASSERT_EQ(links.links.size(), 6u);
  EXPECT_EQ(classifyDefaultRoutes(routes.defaults, links.links), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReachabilityTest,
    testing::Values(
        ReachabilityRow{"NoRoutesAtAll", {}, RouteReachability::kNotReachable},
        ReachabilityRow{"OnlyASubnetRouteIsNoInternetRoute",
                        {Route{AF_INET, 24, RTN_UNICAST, RT_TABLE_MAIN, {2}}},
                        RouteReachability::kNotReachable},
        ReachabilityRow{"WiredDefaultRouteReportsWiFi",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}},
                        RouteReachability::kReachableViaWiFi},
        ReachabilityRow{"WirelessDefaultRouteReportsWiFi",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {3}}},
                        RouteReachability::kReachableViaWiFi},
        ReachabilityRow{"Ipv6OnlyDefaultRouteCounts",
                        {Route{AF_INET6, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}},
                        RouteReachability::kReachableViaWiFi},
        ReachabilityRow{"ModemNamedWwanReportsWWAN",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {4}}},
                        RouteReachability::kReachableViaWWAN},
        ReachabilityRow{"RawIpModemReportsWWAN",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {6}}},
                        RouteReachability::kReachableViaWWAN},
        ReachabilityRow{"WiredWinsOverModem",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {4}},
                         Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}},
                        RouteReachability::kReachableViaWiFi},
        ReachabilityRow{"LoopbackDefaultRouteIsNotReachable",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {1}}},
                        RouteReachability::kNotReachable},
        ReachabilityRow{"LinkWithoutCarrierIsNotReachable",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {5}}},
                        RouteReachability::kNotReachable},
        ReachabilityRow{"UnreachableTypeDefaultIsNoRoute",
                        {Route{AF_INET6, 0, RTN_UNREACHABLE, RT_TABLE_MAIN, {1}}},
                        RouteReachability::kNotReachable},
        ReachabilityRow{"LocalTableIsIgnored",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_LOCAL, {2}}},
                        RouteReachability::kNotReachable},
        ReachabilityRow{"RouteOverAVanishedLinkIsIgnored",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {42}}},
                        RouteReachability::kNotReachable},
        ReachabilityRow{"MultipathUsesAnyUsableHop",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {5, 3}}},
                        RouteReachability::kReachableViaWiFi},
        ReachabilityRow{"RouteWithoutInterfaceCountsAsReachable",
                        {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {}}},
                        RouteReachability::kReachableViaWiFi}),
    [](const testing::TestParamInfo<ReachabilityRow>& info) { return std::string(info.param.name); });

struct WayOutRow {
  const char* name;
  std::vector<Route> routes;
  int ifindex;
};

class WayOutTest : public testing::TestWithParam<WayOutRow> {};

// The link the default route leaves by: what tells Wi-Fi from wired when both
// report the same reachability.
TEST_P(WayOutTest, NamesTheLinkTheChosenDefaultRouteLeavesBy) {
  const auto [links, routes] = parsedDumps(GetParam().routes);
  const DefaultRouteChoice choice = chooseDefaultRoute(routes.defaults, links.links);
  EXPECT_EQ(choice.ifindex, GetParam().ifindex);
  EXPECT_EQ(choice.reachability, classifyDefaultRoutes(routes.defaults, links.links));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WayOutTest,
    testing::Values(
        WayOutRow{"WiredLink", {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}}, 2},
        WayOutRow{"WirelessLinkIsAnotherWayOutOfTheSameKind", {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {3}}}, 3},
        WayOutRow{"FirstOfTwoUsableLinksWins",
                  {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {3}}, Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}},
                  3},
        WayOutRow{"WiredLinkWinsOverAnEarlierModem",
                  {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {4}}, Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}},
                  2},
        WayOutRow{"FirstModemWhenOnlyModems",
                  {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {6}}, Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {4}}},
                  6},
        WayOutRow{"MultipathSkipsTheHopWithoutCarrier", {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {5, 3}}}, 3},
        WayOutRow{"NoUsableLinkNamesNone", {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {5}}}, 0},
        WayOutRow{"RouteWithoutInterfaceNamesNone", {Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {}}}, 0}),
    [](const testing::TestParamInfo<WayOutRow>& info) { return std::string(info.param.name); });

TEST(NetlinkParseTest, EventBatchReportsChangesOfRoutesAndLinks) {
  struct Row {
    const char* name;
    uint16_t kind;
    bool change;
  };
  for (const Row& row : {Row{"NewRoute", RTM_NEWROUTE, true}, Row{"DelRoute", RTM_DELROUTE, true}}) {
    MessageBuffer buffer;
    buffer.route(Route{AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, {2}}, row.kind);
    NetlinkBatch batch;
    parseNetlinkMessages(buffer.bytes().data(), buffer.bytes().size(), batch);
    EXPECT_EQ(batch.sawChange, row.change) << row.name;
    // A deleted route must not be mistaken for a present one.
    EXPECT_EQ(batch.defaults.size(), row.kind == RTM_NEWROUTE ? 1u : 0u) << row.name;
  }
  NetlinkBatch none;
  MessageBuffer doneOnly;
  doneOnly.done();
  parseNetlinkMessages(doneOnly.bytes().data(), doneOnly.bytes().size(), none);
  EXPECT_FALSE(none.sawChange);
}

TEST(NetlinkParseTest, ErrorReplyAndTruncatedTailAreReportedNotOverread) {
  MessageBuffer buffer;
  buffer.link(2, "eth0", ARPHRD_ETHER, kUpRunning).link(3, "wlan0", ARPHRD_ETHER, kUpRunning);
  std::vector<uint8_t> bytes = buffer.bytes();
  bytes.resize(bytes.size() - 8);  // second message cut short
  NetlinkBatch batch;
  parseNetlinkMessages(bytes.data(), bytes.size(), batch);
  ASSERT_EQ(batch.links.size(), 1u);
  EXPECT_EQ(batch.links[0].name, "eth0");

  MessageBuffer failed;
  failed.error(-EPERM);
  NetlinkBatch errorBatch;
  parseNetlinkMessages(failed.bytes().data(), failed.bytes().size(), errorBatch);
  EXPECT_EQ(errorBatch.error, EPERM);
}

}  // namespace
}  // namespace platform::net
