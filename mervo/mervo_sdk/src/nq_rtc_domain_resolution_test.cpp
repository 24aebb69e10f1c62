/*
 * Checks resolveServiceDomains against a fixed name table instead of the system resolver. The
 * resolve helper runs one request with a RecordingCallback and returns the reports it gathered;
 * this works without waiting because the callback is called before resolveServiceDomains returns.
 * The tests cover the accepted URL shapes, the registration of addresses for the "Host" header,
 * the two orders, the missing mode and the null callback.
 */
#include "mervo/mervo_sdk/src/nq_rtc_domain_resolution.h"

#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

// Names resolved from a table, IPv6 and IPv4 mixed as a system resolver
// may answer them.
net::DnsResolver::ResolveFunction tableLookup(std::map<std::string, std::vector<std::string>> table) {
  // The table is moved into the returned function, which therefore depends on nothing outside
  // itself.
  return [table = std::move(table)](const std::string& host, std::vector<net::Endpoint>* addresses) -> StatusCode {
    const auto found = table.find(host);
    // An unknown host fails like a name that does not exist, which the code under test treats as
    // having no addresses.
    if (found == table.end()) return statusFromErrno(ENOENT);
    for (const std::string& ip : found->second) {
      // IPv6 text contains colons and dotted IPv4 text does not, so a colon settles the family
      // flag.
      addresses->emplace_back(ip, 0, ip.find(':') != std::string::npos);
    }
    return kStatusSuccess;
  };
}

// One onDnsResolved call, with its texts copied.
struct Report {
  bool success = false;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string error;
};

class RecordingCallback : public NqRTCDnsResolverCallback {
 public:
  void onDnsResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count,
                     const char* error) override {
    Report report;
    report.success = success;
    // The address and domain pointers borrow from the reporting function's own list, so they are
    // copied before the call returns.
    for (uint32_t i = 0; i < count; ++i) report.pairs.emplace_back(addresses[i].address, addresses[i].domain);
    report.error = error == nullptr ? "" : error;
    reports.push_back(std::move(report));
  }
  std::vector<Report> reports;
};

// svc.test lists IPv6 first and one IPv4 address twice, to show the reordering and the removal of
// duplicates. four.test has four addresses, enough for 24 orders.
const net::DnsResolver::ResolveFunction kLookup = tableLookup({
    {"svc.test", {"2001:db8::1", "10.0.0.1", "10.0.0.1"}},
    {"a.test", {"10.0.1.1", "10.0.1.2"}},
    {"b.test", {"10.0.2.1"}},
    {"four.test", {"10.0.4.1", "10.0.4.2", "10.0.4.3", "10.0.4.4"}},
});

// urls is taken by value and outlives the call, so the request can point straight into it.
std::vector<Report> resolve(std::vector<const char*> urls, bool sort, bool cross) {
  RecordingCallback callback;
  NqRTCDnsResolveRequest request;
  request.domains = urls.data();
  request.count = static_cast<uint32_t>(urls.size());
  request.isSort = sort;
  request.isCross = cross;
  resolveServiceDomains(request, &callback, kLookup);
  return callback.reports;
}

TEST(NqRTCDomainResolutionTest, EachUrlGivesOneCandidatePerAddressOfItsHost) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // line is a log text that must appear; an empty one skips that check.
  struct Row {
    const char* name;
    std::vector<const char*> urls;
    bool success;
    Pairs pairs;
    const char* line;
  };
  const Row rows[] = {
      {"https without port: 443, IPv4 first, IPv6 in brackets, duplicates once",
       {"https://svc.test/api"},
       true,
       {{"https://10.0.0.1:443", "svc.test"}, {"https://[2001:db8::1]:443", "svc.test"}},
       ""},
      {"http with port", {"http://b.test:8080"}, true, {{"http://10.0.2.1:8080", "b.test"}}, ""},
      {"http without port: 80", {"http://b.test/x"}, true, {{"http://10.0.2.1:80", "b.test"}}, ""},
      {"other scheme", {"rtmp://b.test/live"}, false, {}, "invalid domain:rtmp://b.test/live"},
      {"port 0 is refused, not taken as the default", {"http://b.test:0/x"}, false, {}, "invalid domain:http://b.test:0/x"},
      {"http without //", {"httpb.test/x"}, false, {}, "invalid domain url:httpb.test/x"},
      {"null entries and unresolvable hosts are skipped",
       {nullptr, "http://nowhere.test", "http://b.test"},
       true,
       {{"http://10.0.2.1:80", "b.test"}},
       ""},
      {"nothing resolves", {"http://nowhere.test"}, false, {}, "resolve domain name error."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    // Crossed mode gives exactly one report, whether it succeeds or fails, so each row can look at
    // reports[0].
    const std::vector<Report> reports = resolve(row.urls, false, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, row.success);
    EXPECT_EQ(reports[0].pairs, row.pairs);
    // A refused URL and an unresolvable host end in the same error, since the reason for a refusal
    // goes to the log alone.
    EXPECT_EQ(reports[0].error, row.success ? "" : "resolve domain name error.");
    if (*row.line != '\0') {
      EXPECT_FALSE(MediaLogCapture::matching(row.line).empty());
    }
    // Every candidate reads back as its address and port.
    for (const auto& [address, domain] : reports[0].pairs) {
      std::string host;
      int32_t port = 0;
      EXPECT_EQ(NqRTCHttplib::parseUrl(address, host, port), 0) << address;
      EXPECT_NE(port, 0) << address;
      EXPECT_NE(address.find(host), std::string::npos) << address;
    }
  }
}

// A client for a candidate sends its domain as "Host", IPv6 included.
TEST(NqRTCDomainResolutionTest, AddressesAreRegisteredForTheirDomain) {
  const std::vector<Report> reports = resolve({"http://svc.test:8080"}, false, true);
  ASSERT_EQ(reports.size(), 1u);
  // Three answers in the table, one of them a repeat, leave two candidates: one IPv4 and one IPv6.
  ASSERT_EQ(reports[0].pairs.size(), 2u);
  for (const auto& [address, domain] : reports[0].pairs) {
    SCOPED_TRACE(address);
    // The client is built from the address URL; the name can reach its headers only through the
    // registration made while resolving.
    NqRTCHttplib client(address + "/api", "", "", 1);
    std::string host;
    for (const auto& [name, value] : client.buildJsonHeaders()) {
      if (name == "Host") host = value;
    }
    // The header joins the registered name with the port of the candidate, 8080.
    EXPECT_EQ(host, "svc.test:8080");
  }
}

TEST(NqRTCDomainResolutionTest, CrossedOrderInterleavesTheDomains) {
  MediaLogCapture logs;
  const std::vector<Report> reports = resolve({"http://a.test", "http://b.test"}, false, true);
  ASSERT_EQ(reports.size(), 1u);
  // a.test has two addresses and b.test one, so the second round holds a.test alone.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"http://10.0.1.1:80", "a.test"}, {"http://10.0.2.1:80", "b.test"}, {"http://10.0.1.2:80", "a.test"}};
  EXPECT_EQ(reports[0].pairs, expected);
  // One log line is written per reported pair.
  EXPECT_EQ(MediaLogCapture::matching("ip_cross:").size(), 3u);
}

// The host resolves here, so the failure comes from the missing mode and not from an empty result.
TEST(NqRTCDomainResolutionTest, NeitherModeFails) {
  const std::vector<Report> reports = resolve({"http://a.test"}, false, false);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].success);
  EXPECT_TRUE(reports[0].pairs.empty());
  EXPECT_EQ(reports[0].error, "must set is_sort or is_cross true.");
}

// One report per domain, each a random order of that domain's candidates;
// calls in quick succession do not repeat one order.
TEST(NqRTCDomainResolutionTest, SortedOrderReportsEachDomainInAFreshRandomOrder) {
  const std::vector<Report> reports = resolve({"http://a.test", "http://b.test"}, true, false);
  ASSERT_EQ(reports.size(), 2u);
  using PairSet = std::set<std::pair<std::string, std::string>>;
  // The order is random, so the pairs are compared as a set. The size is checked apart, because a
  // set would hide a repeated pair.
  const PairSet first(reports[0].pairs.begin(), reports[0].pairs.end());
  const PairSet expectedFirst = {{"http://10.0.1.1:80", "a.test"}, {"http://10.0.1.2:80", "a.test"}};
  EXPECT_EQ(reports[0].pairs.size(), 2u);
  EXPECT_EQ(first, expectedFirst);
  // A domain with one candidate has one possible order and can be compared directly.
  EXPECT_EQ(reports[1].pairs, (std::vector<std::pair<std::string, std::string>>{{"http://10.0.2.1:80", "b.test"}}));

  constexpr int kDraws = 64;
  std::set<std::vector<std::pair<std::string, std::string>>> orders;
  std::set<std::string> firsts;
  for (int draw = 0; draw < kDraws; ++draw) {
    const std::vector<Report> sorted = resolve({"http://four.test"}, true, false);
    ASSERT_EQ(sorted.size(), 1u);
    ASSERT_EQ(sorted[0].pairs.size(), 4u);
    orders.insert(sorted[0].pairs);
    firsts.insert(sorted[0].pairs[0].first);
  }
  // With 24 orders, 64 draws repeat a single one with odds far below 1e-80.
  EXPECT_GT(orders.size(), 1u);
  // A shuffle that kept the first candidate in front would still pass the check on orders. With
  // four equally likely firsts, 64 draws agree by chance with odds of about 1e-38.
  EXPECT_GT(firsts.size(), 1u);
}

// The first call takes the success path through report, the second the failure path through fail;
// both must do without a callback.
TEST(NqRTCDomainResolutionTest, NullCallbackDropsTheResults) {
  const char* urls[] = {"http://a.test"};
  NqRTCDnsResolveRequest request;
  request.domains = urls;
  request.count = 1;
  request.isCross = true;
  resolveServiceDomains(request, nullptr, kLookup);
  request.isCross = false;
  resolveServiceDomains(request, nullptr, kLookup);
}

}  // namespace
}  // namespace mervo
