/*
 * Checks the handshake functions with tables of named cases, without a network. Each table pairs
 * an input with its exact expected result, and SCOPED_TRACE names the failing row. URL parsing,
 * masking, key generation, request text and reply checking are covered separately; the reply cases
 * combine shared header strings, so that each rejected reply breaks one condition only.
 */
#include "mervo/common/foundation/net/websocket_handshake.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mervo::net {
namespace {

using Reply = WebSocketHandshake::ReplyResult;

TEST(WebSocketHandshakeTest, UrlGrammar) {
  struct Case {
    const char* name;
    const char* url;
    const char* protocol;
    const char* host;
    uint16_t port;
    const char* path;
    bool needsDns;
  };
  // "1.2.3.4.srv1/x" has an empty path because the text after the address starts with "." and so
  // is read neither as a port nor as a path. "srv1:/p" stops at its colon in the same way.
  const std::vector<Case> cases = {
      {"secure IPv4 gets port 443 and no lookup", "wss://10.1.2.3/crovik", "wss://", "10.1.2.3", 443, "crovik",
       false},
      {"scheme letters in any case", "WSS://10.1.2.3", "WSS://", "10.1.2.3", 443, "", false},
      {"name with port needs a lookup", "WS://srv1:8080", "WS://", "srv1", 8080, "", true},
      {"bracketed IPv6 keeps its brackets", "ws://[::1]:9000/a", "ws://", "[::1]", 9000, "a", false},
      {"IPv4 prefix wins, the rest is ignored", "ws://1.2.3.4.srv1/x", "ws://", "1.2.3.4", 80, "", false},
      {"query stays in the path", "ws://srv1/crovik?token=abc&x=1", "ws://", "srv1", 80, "crovik?token=abc&x=1",
       true},
      {"colon without digits is no port", "ws://srv1:/p", "ws://", "srv1", 80, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto address = WebSocketHandshake::parseUrl(c.url);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->protocol, c.protocol);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, c.path);
    EXPECT_EQ(address->needsDns, c.needsDns);
    // ip is filled only when the host is already an address, and then it equals host, IPv6
    // brackets included.
    EXPECT_EQ(address->ip, c.needsDns ? "" : c.host);
  }
}

TEST(WebSocketHandshakeTest, UrlsThatDoNotParse) {
  // The rows fail at different points: no scheme matches, the name before "/" has no characters,
  // 70000 exceeds 65535, and the empty text is shorter than either scheme.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"other scheme", "http://10.1.2.3/crovik"},
      {"no host", "ws:///crovik"},
      {"port beyond 16 bits", "ws://srv1:70000/"},
      {"empty", ""},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(WebSocketHandshake::parseUrl(url).has_value());
  }
}

TEST(WebSocketHandshakeTest, MaskUrlHidesCredentials) {
  // Only the value is replaced; the key, the order of the pairs and the separators stay. A URL
  // without a query comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://h/crovik?token=s3cr3t&room=7", "ws://h/crovik?token=***&room=7"},
      {"wss://h/p?a=1&access_token=s3cr3t", "wss://h/p?a=1&access_token=***"},
      {"ws://h/p?Authorization=Bearer%20s3cr3t", "ws://h/p?Authorization=***"},
      {"ws://h/crovik", "ws://h/crovik"},
  };
  for (const auto& [url, masked] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(WebSocketHandshake::maskUrl(url), masked);
  }
}

TEST(WebSocketHandshakeTest, KeysAreFreshBase64Of16Bytes) {
  std::set<std::string> keys;
  for (int i = 0; i < 16; ++i) {
    const std::string key = WebSocketHandshake::makeKey();
    EXPECT_EQ(key.size(), 24u);
    // 16 bytes are five groups of three and one byte over; that last byte encodes to two
    // characters and "==".
    EXPECT_EQ(key.substr(22), "==");
    keys.insert(key);
  }
  // The set drops duplicates, so a repeated key would leave fewer than 16 entries. With 128 random
  // bits a chance repeat is negligible.
  EXPECT_EQ(keys.size(), 16u);
}

TEST(WebSocketHandshakeTest, RequestText) {
  // The path is passed without its leading slash, and the port is written even when it is the
  // default one.
  EXPECT_EQ(WebSocketHandshake::buildRequest("10.1.2.3", 443, "crovik", "KEY"),
            "GET /crovik HTTP/1.1\r\nHost: 10.1.2.3:443\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WebSocketHandshakeTest, ReplyAcceptance) {
  // The key and accept value of RFC 6455's own example.
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  EXPECT_EQ(WebSocketHandshake::acceptFor(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // good and accept end with a line end of their own, so the extra "\r\n" in each case forms the
  // empty line after the headers.
  const std::string good = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  struct Case {
    const char* name;
    std::string reply;
    Reply result;
  };
  // "Bad 101" and "1010" show that the code must stand right after the version and end there. The
  // rows with a missing header expect the result for that header, while the other two are correct.
  const std::vector<Case> cases = {
      {"101 with the right headers", "HTTP/1.1 101 Switching Protocols\r\n" + good + accept + "\r\n",
       Reply::kAccepted},
      {"header names and values in other cases",
       "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
       "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       Reply::kAccepted},
      {"forbidden", "HTTP/1.1 403 Forbidden\r\n" + good + accept + "\r\n", Reply::kBadStatus},
      {"101 elsewhere in the line", "HTTP/1.1 400 Bad 101\r\n" + good + accept + "\r\n", Reply::kBadStatus},
      {"status 1010", "HTTP/1.1 1010 X\r\n" + good + accept + "\r\n", Reply::kBadStatus},
      {"HTTP/1.0", "HTTP/1.0 101 Switching Protocols\r\n" + good + accept + "\r\n", Reply::kBadStatus},
      {"no Upgrade", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + accept + "\r\n",
       Reply::kBadUpgrade},
      {"no Connection", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n" + accept + "\r\n",
       Reply::kBadConnection},
      {"wrong accept",
       "HTTP/1.1 101 Switching Protocols\r\n" + good + "Sec-WebSocket-Accept: AAAA\r\n\r\n", Reply::kBadAccept},
      {"missing accept", "HTTP/1.1 101 Switching Protocols\r\n" + good + "\r\n", Reply::kBadAccept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WebSocketHandshake::checkReply(c.reply, key), c.result);
  }
}

}  // namespace
}  // namespace mervo::net
