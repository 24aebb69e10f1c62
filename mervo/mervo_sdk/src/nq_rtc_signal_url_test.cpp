/*
 * Pins the dialled URL, its log form and the server part to literal strings, so a change in order,
 * encoding or masking shows up as a text difference. The dialled URL is also split and decoded
 * again, which proves that the original values come back. The parameter sets start from one plain
 * base and change only the fields their case is about.
 */
#include "mervo/mervo_sdk/src/nq_rtc_signal_url.h"

#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kServer = "wss://10.0.0.7:8443/crovik";

// The query as a server reads it: split on "&" and "=", each piece decoded
// once by cpp-httplib's decoder.
Pairs readQuery(const std::string& url) {
  // Splitting comes before decoding, as an encoded "&" or "=" must not count as a separator. The
  // false argument keeps "+" a plus sign instead of a blank, so a blank has to arrive as %20. A
  // piece without "=" gives its whole text as the name and an empty value.
  Pairs pairs;
  const size_t mark = url.find('?');
  if (mark == std::string::npos) return pairs;
  std::stringstream query(url.substr(mark + 1));
  std::string piece;
  while (std::getline(query, piece, '&')) {
    const size_t eq = piece.find('=');
    pairs.emplace_back(httplib::detail::decode_url(piece.substr(0, eq), false),
                       eq == std::string::npos ? "" : httplib::detail::decode_url(piece.substr(eq + 1), false));
  }
  return pairs;
}

// Leaves authType at -1, which selects the bearer, and leaves the optional values empty.
NqRTCSignalUrlParams base() {
  NqRTCSignalUrlParams p;
  p.roomId = "room-1";
  p.userId = "u1";
  p.appId = "app9";
  p.userSig = "sig";
  return p;
}

TEST(NqRTCSignalUrlTest, EachValueIsEncodedOnItsOwnInTheClientsOrder) {
  struct Row {
    const char* name;
    NqRTCSignalUrlParams params;
    const char* url;
    Pairs read;  // what the server decodes, in order
  };
  NqRTCSignalUrlParams oddUser = base();
  oddUser.userId = "a&b=c#d+e f";
  NqRTCSignalUrlParams unicode = base();
  // Three UTF-8 bytes, then text that already looks like an escape. Its "%" must become %25,
  // giving %2541, which decodes once to %41; left as it was, it would decode to "A", and encoded
  // twice it would come back as %2541.
  unicode.userId = "\xe5\xb0\x8f/%41";
  NqRTCSignalUrlParams query = base();
  query.authType = 1;
  // Listed with b first, yet a is expected first because the map sorts its keys. The value of a
  // holds both separators, to show that signature values are encoded too.
  query.signature = {{"b", "2"}, {"a", "1=x&y"}};
  NqRTCSignalUrlParams header = query;
  header.authType = 0;
  // The signature stays filled in here, so this row shows that the type decides and not the
  // presence of entries.
  NqRTCSignalUrlParams otherType = query;
  otherType.authType = 2;
  NqRTCSignalUrlParams extras = base();
  // The characters "+", "/" and "=" occur in Base64 text, so a bearer has to bring them through
  // unchanged.
  extras.userSig = "s+/=";
  extras.privateKey = "pk 1";
  extras.location = "sh&a";
  NqRTCSignalUrlParams emptyExtras = base();
  emptyExtras.privateKey = "";
  emptyExtras.location = "";

  const Row rows[] = {
      {"plain ids, the bearer with its blank encoded", base(),
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=app9&Authorization=Bearer%20sig",
       {{"roomNum", "room-1"}, {"userId", "u1"}, {"appKey", "app9"}, {"Authorization", "Bearer sig"}}},
      {"& = # + and a blank of the user id stay inside it", oddUser,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=a%26b%3Dc%23d%2Be%20f&appKey=app9&Authorization=Bearer%20sig",
       {{"roomNum", "room-1"}, {"userId", "a&b=c#d+e f"}, {"appKey", "app9"}, {"Authorization", "Bearer sig"}}},
      {"UTF-8 and a percent sign are encoded once", unicode,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=%E5%B0%8F%2F%2541&appKey=app9&Authorization=Bearer%20sig",
       {{"roomNum", "room-1"}, {"userId", "\xe5\xb0\x8f/%41"}, {"appKey", "app9"}, {"Authorization", "Bearer sig"}}},
      {"a query signature: entries in key order, no bearer", query,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=app9&a=1%3Dx%26y&b=2",
       {{"roomNum", "room-1"}, {"userId", "u1"}, {"appKey", "app9"}, {"a", "1=x&y"}, {"b", "2"}}},
      {"a header signature goes to the query alike", header,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=app9&a=1%3Dx%26y&b=2",
       {{"roomNum", "room-1"}, {"userId", "u1"}, {"appKey", "app9"}, {"a", "1=x&y"}, {"b", "2"}}},
      {"another signature type keeps the bearer", otherType,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=app9&Authorization=Bearer%20sig",
       {{"roomNum", "room-1"}, {"userId", "u1"}, {"appKey", "app9"}, {"Authorization", "Bearer sig"}}},
      {"privateKey then location, last", extras,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=app9&Authorization=Bearer%20s%2B%2F%3D"
       "&privateKey=pk%201&location=sh%26a",
       {{"roomNum", "room-1"},
        {"userId", "u1"},
        {"appKey", "app9"},
        {"Authorization", "Bearer s+/="},
        {"privateKey", "pk 1"},
        {"location", "sh&a"}}},
      {"empty privateKey and location are left out", emptyExtras,
       "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=app9&Authorization=Bearer%20sig",
       {{"roomNum", "room-1"}, {"userId", "u1"}, {"appKey", "app9"}, {"Authorization", "Bearer sig"}}},
  };
  // The exact text fixes order and escapes; the decoded pairs show that no value leaked into a
  // neighbouring entry.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string url = NqRTCSignalUrl::build(kServer, row.params);
    EXPECT_EQ(url, row.url);
    EXPECT_EQ(readQuery(url), row.read);
  }
}

TEST(NqRTCSignalUrlTest, LogFormMasksTheAppIdAndEveryCredential) {
  NqRTCSignalUrlParams bearer = base();
  bearer.userSig = "s3cr3t-sig";
  bearer.appId = "app-k3y";
  bearer.privateKey = "pr1vate";
  bearer.location = "sh";
  // The copy keeps the bearer's userSig although type 1 does not use it, so the search below also
  // proves that an unused credential stays out of the line.
  NqRTCSignalUrlParams custom = bearer;
  custom.authType = 1;
  custom.signature = {{"ts", "t1m3"}, {"sign", "s1gn3d"}};

  EXPECT_EQ(NqRTCSignalUrl::forLog(kServer, bearer),
            "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=***&Authorization=***&privateKey=***"
            "&location=sh");
  const std::string line = NqRTCSignalUrl::forLog(kServer, custom);
  EXPECT_EQ(line, "wss://10.0.0.7:8443/crovik?roomNum=room-1&userId=u1&appKey=***&sign=***&ts=***&privateKey=***"
                  "&location=sh");
  // Fragments are searched for as well as the whole line compared, so a leak is reported by the
  // secret concerned.
  for (const char* secret : {"s3cr3t", "app-k3y", "pr1vate", "t1m3", "s1gn3d"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
}

TEST(NqRTCSignalUrlTest, ServerPartNamesTheSchemeHostPortAndPath) {
  struct Row {
    const char* name;
    const char* host;
    int32_t port;
    bool secure;
    const char* part;
  };
  // The two IPv6 rows cover both sides of the bracket check: a host that has brackets must not get
  // a second pair, and a bare one must gain them.
  const Row rows[] = {
      {"IPv4, secure", "127.0.0.1", 8443, true, "wss://127.0.0.1:8443/crovik"},
      {"a host name, plain", "rtc.example", 80, false, "ws://rtc.example:80/crovik"},
      {"IPv6 already in brackets (the single form)", "[::1]", 80, false, "ws://[::1]:80/crovik"},
      {"bare IPv6 of a dispatch list gets its brackets", "fd00::9", 8443, true, "wss://[fd00::9]:8443/crovik"},
  };
  for (const Row& row : rows) {
    const std::string part = NqRTCSignalUrl::serverPart(row.host, row.port, row.secure);
    EXPECT_EQ(part, row.part) << row.name;
    // The scheme is swapped for https before parsing, for plain and secure rows alike, by keeping
    // the text from "://" onwards. The port starts at 0, which no row uses, so a parse that left
    // it untouched would fail the comparison.
    std::string host;
    int32_t port = 0;
    // The dialler reads the host and port back out of the URL.
    EXPECT_EQ(NqRTCHttplib::parseUrl("https" + part.substr(part.find("://")), host, port), 0) << row.name;
    EXPECT_EQ(port, row.port) << row.name;
  }
}

}  // namespace
}  // namespace mervo
