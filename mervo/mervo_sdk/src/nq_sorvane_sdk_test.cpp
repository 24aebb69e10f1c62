/*
 * Runs the address and server-list functions of NqSorvaneSDK against tables of inputs, one row per
 * case. The outputs are plain reference parameters, so the rows pin three things together: the
 * return code, what was written to each output and what was left alone. ListRow is shared by the
 * tests for the list form and the single form, which read its endpoints differently. A result of 0
 * does not promise an endpoint: several rows expect 0 with nothing found. Rejections that the
 * return code does not show are checked through captured log lines and, in the last test, through
 * a counter.
 */
#include "mervo/mervo_sdk/src/nq_sorvane_sdk.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
namespace sdk = NqSorvaneSDK;

TEST(NqSorvaneSDKTest, IsIPv4TakesOnlyDottedQuads) {
  struct Row {
    const char* name;
    const char* text;
    bool ipv4;
  };
  const Row rows[] = {
      {"private address", "192.168.0.1", true},
      {"all zero", "0.0.0.0", true},
      {"top of the range", "255.255.255.255", true},
      {"number above 255", "256.1.1.1", false},
      {"three parts", "1.2.3", false},
      {"any character in place of a dot", "1a2b3c4", false},
      {"trailing text", "1.2.3.4x", false},
      {"ipv6", "::1", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sdk::isIPv4(row.text), row.ipv4);
  }
}

// A text with several colons and no brackets is taken as a bare IPv6 host, so "2001:db8::1" yields
// no port. An IPv6 address can carry a port only inside brackets, and the brackets are not part of
// the returned host.
TEST(NqSorvaneSDKTest, SplitHostPortReadsEveryAddressForm) {
  struct Row {
    const char* name;
    const char* text;
    int32_t result;
    const char* host;  // starts as "unset"
    int32_t port;      // starts as -7
    const char* line;
  };
  // A rejected port still leaves the host written: "hostA:0" returns -1 with host "hostA" and port
  // -7. A missing closing bracket fails earlier and leaves both outputs alone. The port 4294967377
  // is 2^32 + 81, so a parser that cut it to 32 bits would wrongly accept it as 81.
  const Row rows[] = {
      {"address and port", "192.0.2.10:443", 0, "192.0.2.10", 443, ""},
      {"host name without colon", "rtc.example.com", 0, "rtc.example.com", -7, ""},
      {"bracketed ipv6 and port", "[2001:db8::1]:443", 0, "2001:db8::1", 443, ""},
      {"bracketed ipv6 alone", "[2001:db8::1]", 0, "2001:db8::1", -7, ""},
      {"bare ipv6", "2001:db8::1", 0, "2001:db8::1", -7, ""},
      {"no closing bracket", "[2001:db8::1", -1, "unset", -7, "ipv6 not contain ], invalid format!"},
      {"port not a number", "hostA:abc", -1, "hostA", -7, "port is invalid"},
      {"port with trailing text", "hostA:443abc", -1, "hostA", -7, "port is invalid"},
      {"port 0", "hostA:0", -1, "hostA", -7, "port is invalid"},
      {"port 65535", "hostA:65535", 0, "hostA", 65535, ""},
      {"port 65536", "hostA:65536", -1, "hostA", -7, "port is invalid"},
      {"port beyond 32 bits", "hostA:4294967377", -1, "hostA", -7, "port is invalid"},
      {"bracketed ipv6, port 0", "[::1]:0", -1, "::1", -7, "port is invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    std::string host = "unset";
    // -7 can never be a parsed port, so finding it afterwards proves the port was not written.
    // With result 0 it means the text named no port, and the caller has to supply a default.
    int32_t port = -7;
    EXPECT_EQ(sdk::splitHostPort(row.text, host, port), row.result);
    EXPECT_EQ(host, row.host);
    EXPECT_EQ(port, row.port);
    // An empty line means the log is not checked, not that the row must log nothing.
    if (*row.line != '\0') {
      // The count is exact, so a rejection must be logged once and not at several levels. Many
      // rows expect the same text, which works only if lines of earlier rows are not counted.
      EXPECT_EQ(MediaLogCapture::matching(row.line).size(), 1u);
    }
  }
}

// The first member stands for IPv4 and the second for IPv6; both say which families are usable,
// while the order of preference comes separately from notIPv6.
constexpr sdk::AddressFamilies kV4{true, false};
constexpr sdk::AddressFamilies kV6{false, true};
constexpr sdk::AddressFamilies kBoth{true, true};
constexpr sdk::AddressFamilies kNone{false, false};

struct ListRow {
  const char* name;
  const char* json;
  bool secureIn;
  // True tries IPv4 first and false tries IPv6 first. It is a preference only: with true and just
  // IPv6 usable, the IPv6 list is still taken.
  bool notIPv6;
  sdk::AddressFamilies families;
  int32_t result;
  // In the order of the reply for the list test. The single-endpoint test reads just the first
  // element, and there an empty vector means that no output may change.
  std::vector<std::pair<std::string, int32_t>> endpoints;
  // The flag after the call, which tells which kind of list was used: asking for secure and
  // getting a plain list turns true into false. The single-endpoint test ignores it when endpoints
  // is empty and expects secureIn instead.
  bool secureOut;
  const char* line;
};

// Covers three decisions in turn: which family's list is read, whether the secure or the plain
// list is used, and what happens to each element. An element without a port gets 443 from a secure
// list and 80 from a plain one. A bad host or port drops that element alone, while a value of the
// wrong JSON type fails the whole reply with -1 and an empty list.
TEST(NqSorvaneSDKTest, ParseServerListChoosesEndpointsByFamilyAndSecurity) {
  // Each list has one element with a port and one without, so a single row shows both the explicit
  // port and the default.
  constexpr char kBothLists[] =
      R"({"addr":{"sslHosts":["192.0.2.1:81","192.0.2.2"],"hosts":["192.0.2.3:8080","192.0.2.4"]}})";
  // All four lists are filled with different addresses, so the endpoint that comes out identifies
  // the list that was read.
  constexpr char kAllLists[] =
      R"({"addr":{"sslHosts":["192.0.2.1"],"hosts":["192.0.2.3"],"sslHostsV6":["[2001:db8::1]:9443"],)"
      R"("hostsV6":["[2001:db8::2]"]}})";
  // A missing list is not always an error: with IPv4 usable and no IPv4 list the result is -1, but
  // with IPv6 alone and no IPv6 list it is 0 with no endpoints. The JSON is in raw literals, so
  // the \t in "a\tb" reaches the parser as an escape and becomes a real tab in the host. Of the
  // six hosts in that row only "ok.test" remains, with port 80.
  const ListRow rows[] = {
      {"not json", "", false, true, kV4, -1, {}, false, "the json is empty! "},
      {"not an object", "[1]", false, true, kV4, -1, {}, false, "the json is not json object! "},
      {"secure list, default port 443", kBothLists, true, true, kV4, 0, {{"192.0.2.1", 81}, {"192.0.2.2", 443}}, true,
       ""},
      {"plain list clears secure, default port 80", kBothLists, false, true, kV4, 0,
       {{"192.0.2.3", 8080}, {"192.0.2.4", 80}}, false, ""},
      {"secure asked, only plain list", R"({"addr":{"hosts":["192.0.2.4"]}})", true, true, kV4, 0,
       {{"192.0.2.4", 80}}, false, ""},
      {"ipv4 usable, no v4 array", R"({"addr":{"hostsV6":["[::1]"]}})", false, true, kV4, -1, {}, false,
       "the json not contain host/ip or port"},
      {"v6-first, only v6 usable, no v6 array", R"({"addr":{"hosts":["192.0.2.4"]}})", false, false, kV6, 0, {},
       false, ""},
      {"v6-first takes the v6 list, brackets gone", kAllLists, true, false, kBoth, 0, {{"2001:db8::1", 9443}}, true,
       ""},
      {"v4-first takes the v4 list though v6 is usable", kAllLists, false, true, kBoth, 0, {{"192.0.2.3", 80}}, false,
       ""},
      {"v4-first, only v6 usable", kAllLists, false, true, kV6, 0, {{"2001:db8::2", 80}}, false, ""},
      {"no family usable", kAllLists, true, true, kNone, 0, {}, true, ""},
      {"empty array", R"({"addr":{"hosts":[]}})", true, true, kV4, 0, {}, false, ""},
      {"top-level host without metadata", R"({"host":"192.0.2.9","port":80})", true, true, kV4, 0, {}, true, ""},
      {"metadata when addr is absent", R"({"metadata":{"sslHost":"192.0.2.5","sslPort":"443"}})", true, true, kV4, 0,
       {{"192.0.2.5", 443}}, true, ""},
      // Rejected elements yield nothing, the others stay.
      {"element with port 0 dropped", R"({"addr":{"hosts":["192.0.2.1:0","192.0.2.2:81"]}})", false, true, kV4, 0,
       {{"192.0.2.2", 81}}, false, "port is invalid"},
      {"element with bad port text dropped", R"({"addr":{"hosts":["192.0.2.1:x"]}})", false, true, kV4, 0, {}, false,
       "port is invalid"},
      {"element without ] dropped", R"({"addr":{"hostsV6":["[2001:db8::1"]}})", false, false, kV6, 0, {}, false,
       "ipv6 not contain ], invalid format!"},
      {"empty host dropped", R"({"addr":{"hosts":[":443","[]:443"]}})", false, true, kV4, 0, {}, false,
       "invalid server host in the json"},
      {"host with URL characters dropped",
       R"({"addr":{"hosts":["evil.test/x?y","a@b","a b","a#b","a\tb","ok.test"]}})", false, true, kV4, 0,
       {{"ok.test", 80}}, false, "invalid server host in the json"},
      // Values of the wrong type make the reply unusable.
      {"addr not an object", R"({"addr":[1]})", false, true, kV4, -1, {}, false,
       "the server json holds a value of the wrong type"},
      {"list not an array", R"({"addr":{"hosts":"192.0.2.1"}})", false, true, kV4, -1, {}, false,
       "the server json holds a value of the wrong type"},
      {"element not a string, after good ones: nothing added", R"({"addr":{"hosts":["192.0.2.1",5]}})", false, true,
       kV4, -1, {}, false, "the server json holds a value of the wrong type"},
  };
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    std::vector<ServerEndpoint> list;
    bool secure = row.secureIn;
    EXPECT_EQ(sdk::parseServerList(row.json, list, secure, row.notIPv6, row.families), row.result);
    std::vector<std::pair<std::string, int32_t>> got;
    // Copied into pairs because they compare with == and gtest can print them when a row fails.
    for (const ServerEndpoint& endpoint : list) got.emplace_back(endpoint.host, endpoint.port);
    EXPECT_EQ(got, row.endpoints);
    EXPECT_EQ(secure, row.secureOut);
    if (*row.line != '\0') {
      // Asks for at least one line, not exactly one, since several elements of a reply may be
      // rejected with the same text: ":443" and "[]:443" both have an empty host.
      EXPECT_FALSE(MediaLogCapture::matching(row.line).empty());
    }
  }
}

// The single form differs from the list form in ways a caller can trip over. An IPv6 host comes
// back inside brackets, sslPort is text while the top-level port must be a number, and a secure
// host without sslPort falls back to the top-level host and port with secure cleared. On failure
// host, port and secure all keep their old values.
TEST(NqSorvaneSDKTest, ParseServerChoosesOneEndpointOfTheMetadataForm) {
  // When IPv4 is preferred and usable but yields nothing, IPv6 is not tried and the result is -1.
  // When only IPv6 is usable and nothing is found, the result is 0 with the outputs untouched, so
  // callers cannot take 0 to mean that host and port were set.
  const ListRow rows[] = {
      {"secure v4", R"({"metadata":{"sslHost":"192.0.2.5","sslPort":"443"}})", true, true, kV4, 0,
       {{"192.0.2.5", 443}}, true, ""},
      {"sslPort missing: top-level host and port", R"({"metadata":{"sslHost":"192.0.2.5"},"host":"192.0.2.6","port":80})",
       true, true, kV4, 0, {{"192.0.2.6", 80}}, false, ""},
      {"ip stands in for host", R"({"metadata":{},"ip":"192.0.2.7","port":8080})", false, true, kV4, 0,
       {{"192.0.2.7", 8080}}, false, ""},
      {"v6-first plain v6 in brackets", R"({"metadata":{"hostV6":"2001:db8::2"},"port":80})", false, false, kV6, 0,
       {{"[2001:db8::2]", 80}}, false, ""},
      {"v6-first secure v6", R"({"metadata":{"sslHostV6":"2001:db8::3","sslPort":"8443"}})", true, false, kBoth, 0,
       {{"[2001:db8::3]", 8443}}, true, ""},
      {"v4-first, v4 usable, nothing for v4: v6 not tried", R"({"metadata":{"hostV6":"2001:db8::2"},"port":80})", false,
       true, kBoth, -1, {}, false, "the json not contain host/ip or port"},
      {"v4-first, only v6 usable, nothing", R"({"metadata":{},"host":"192.0.2.6","port":80})", false, true, kV6, 0,
       {}, false, ""},
      {"no metadata", R"({"host":"192.0.2.6","port":80})", false, true, kV4, 0, {}, false, ""},
      {"port 0", R"({"metadata":{},"host":"192.0.2.6","port":0})", false, true, kV4, -1, {}, false, ""},
      {"port beyond 65535", R"({"metadata":{},"host":"192.0.2.6","port":4294967377})", false, true, kV4, -1, {}, false,
       ""},
      {"sslPort not a number", R"({"metadata":{"sslHost":"192.0.2.5","sslPort":"44x"}})", true, true, kV4, -1, {},
       true, "port is invalid"},
      {"port as text", R"({"metadata":{},"host":"192.0.2.6","port":"80"})", false, true, kV4, -1, {}, false, ""},
      {"empty host", R"({"metadata":{"sslHost":"","sslPort":"443"}})", true, true, kV4, -1, {}, true,
       "invalid server host in the json"},
      {"host with a path", R"({"metadata":{"sslHost":"h/x","sslPort":"443"}})", true, true, kV4, -1, {}, true,
       "invalid server host in the json"},
      {"metadata not an object", R"({"metadata":"x"})", false, true, kV4, -1, {}, false,
       "the server json holds a value of the wrong type"},
  };
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    std::string host = "unset";
    int32_t port = -7;
    bool secure = row.secureIn;
    EXPECT_EQ(sdk::parseServer(row.json, host, port, secure, row.notIPv6, row.families), row.result);
    // No endpoint expected, whether the result is 0 or -1: the starting values must all survive.
    if (row.endpoints.empty()) {
      EXPECT_EQ(host, "unset");
      EXPECT_EQ(port, -7);
      EXPECT_EQ(secure, row.secureIn);
    } else {
      EXPECT_EQ(host, row.endpoints[0].first);
      EXPECT_EQ(port, row.endpoints[0].second);
      EXPECT_EQ(secure, row.secureOut);
    }
    if (*row.line != '\0') {
      EXPECT_FALSE(MediaLogCapture::matching(row.line).empty());
    }
  }
}

TEST(NqSorvaneSDKTest, DefaultServerAddressKeepsTheLastValue) {
  sdk::setServerAddress(std::string("https://rtc.example.com"));
  // A null text changes nothing, which the next check shows by still finding the first address.
  sdk::setServerAddress(static_cast<const char*>(nullptr));
  EXPECT_EQ(sdk::serverAddress(), "https://rtc.example.com");
  sdk::setServerAddress("https://other.example.com");
  EXPECT_EQ(sdk::serverAddress(), "https://other.example.com");
  // The address outlives the test, so it is emptied here to keep it from reaching tests that run
  // later in the same process.
  sdk::setServerAddress(std::string());
}

}  // namespace
}  // namespace mervo

namespace mervo {
namespace {

// The counter separates two replies that otherwise look alike: {"hosts":[]} and a list whose two
// ports are 0 and 70000 both give 0 and no endpoints, but rejected is 0 for the first and 2 for
// the second. Only unusable hosts and ports count; a value of the wrong type gives -1 and leaves
// the counter at 0.
TEST(NqSorvaneSDKTest, ParseServerListCountsTheServersItLeavesOut) {
  struct Row {
    const char* name;
    const char* json;
    int32_t result;
    size_t endpoints;
    size_t rejected;
  };
  const Row rows[] = {
      {"all usable", R"({"addr":{"hosts":["10.0.0.1:80","10.0.0.2"]}})", 0, 2, 0},
      {"an empty host", R"({"addr":{"hosts":[":8080","10.0.0.2:80"]}})", 0, 1, 1},
      {"port 0 and a port out of range", R"({"addr":{"hosts":["10.0.0.1:0","10.0.0.2:70000"]}})", 0, 0, 2},
      {"an empty list is no rejection", R"({"addr":{"hosts":[]}})", 0, 0, 0},
      {"single form with an empty host", R"({"metadata":{},"host":"","port":80})", -1, 0, 1},
      {"single form of the wrong type", R"({"metadata":{},"host":7,"port":80})", -1, 0, 0},
  };
  const NqSorvaneSDK::AddressFamilies v4{true, false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ServerEndpoint> list;
    bool secure = false;
    // Optional last argument, which the other tests leave out.
    size_t rejected = 0;
    EXPECT_EQ(NqSorvaneSDK::parseServerList(row.json, list, secure, true, v4, &rejected), row.result);
    EXPECT_EQ(list.size(), row.endpoints);
    EXPECT_EQ(rejected, row.rejected);
  }
}

}  // namespace
}  // namespace mervo
