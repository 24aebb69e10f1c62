#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mervo::net {

// One parsed ws:// or wss:// URL.
struct WebSocketAddress {
  std::string protocol;  // the scheme as written, "://" included
  std::string host;      // as written; IPv6 keeps its brackets
  uint16_t port = 0;
  std::string path;  // after the first "/", query included, without that "/"
  bool needsDns = false;
  std::string ip;
  bool secure = false;
};

// URL grammar, the upgrade request and the test of its reply.
class WebSocketHandshake {
 public:
  static constexpr uint16_t kDefaultPort = 80;
  static constexpr uint16_t kDefaultSecurePort = 443;
  static constexpr size_t kMaxHostLength = 256;
  static constexpr size_t kMaxPortDigits = 6;
  static constexpr size_t kMaxPathLength = 1024;
  static constexpr size_t kKeyBytes = 16;
  static constexpr int kSwitchingProtocols = 101;
  static constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

  enum class ReplyResult { kAccepted, kBadStatus, kBadUpgrade, kBadConnection, kBadAccept };

  // Empty when the URL does not start with a form the client understands.
  static std::optional<WebSocketAddress> parseUrl(std::string_view url);
  // The URL with the values of credential-like query keys replaced, for logs.
  static std::string maskUrl(std::string_view url);

  // A fresh key: 16 random bytes in base64.
  static std::string makeKey();
  static std::string acceptFor(const std::string& key);
  static std::string buildRequest(const std::string& host, uint16_t port, const std::string& path,
                                  const std::string& key);
  // reply: the status line and headers through the empty line.
  static ReplyResult checkReply(std::string_view reply, const std::string& key);
  static const char* replyResultName(ReplyResult result);
};

}  // namespace mervo::net
