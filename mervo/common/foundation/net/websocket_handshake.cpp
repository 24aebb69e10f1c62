#include "mervo/common/foundation/net/websocket_handshake.h"

#include "mervo/common/foundation/log/log_mask.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace mervo::net {

namespace {

// Both schemes must be lower case, because startsWithNoCase lowers only the text it is given and
// not the prefix.
constexpr std::string_view kSecureScheme = "wss://";
constexpr std::string_view kPlainScheme = "ws://";
constexpr std::string_view kHandshakeLineEnd = "\r\n";
constexpr int kIpv4Groups = 4;
constexpr size_t kMaxIpv4GroupDigits = 3;
constexpr unsigned long kMaxPort = 65535;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Host and path bytes: 1-127 without line feed and carriage return.
bool isUrlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 127 && byte != '\n' && byte != '\r';
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Returns the length of the dotted quad at the start of text, or 0 if there is none. What follows
// is not looked at: "1.2.3.4.srv1" gives 7.
size_t matchIpv4(std::string_view text) {
  size_t pos = 0;
  for (int group = 0; group < kIpv4Groups; ++group) {
    if (group > 0) {
      if (pos >= text.size() || text[pos] != '.') return 0;
      ++pos;
    }
    size_t digits = 0;
    while (pos < text.size() && digits < kMaxIpv4GroupDigits && isDigit(text[pos])) {
      ++pos;
      ++digits;
    }
    if (digits == 0) return 0;
  }
  return pos;
}

// The result counts both brackets, so "[::1]" gives 5, while the length limit applies to the text
// between them. Empty brackets or a missing "]" give 0.
size_t matchBracketed(std::string_view text) {
  if (text.empty() || text[0] != '[') return 0;
  size_t pos = 1;
  while (pos < text.size() && pos - 1 < WebSocketHandshake::kMaxHostLength && text[pos] != '/' &&
         text[pos] != ']' && isUrlByte(text[pos])) {
    ++pos;
  }
  if (pos == 1 || pos >= text.size() || text[pos] != ']') return 0;
  return pos + 1;
}

// A length of 0 means no host, as when the text starts with "/" or ":".
size_t matchName(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && pos < WebSocketHandshake::kMaxHostLength && text[pos] != '/' && text[pos] != ':' &&
         isUrlByte(text[pos])) {
    ++pos;
  }
  return pos;
}

std::string base64(const unsigned char* data, size_t length) {
  // Every 3 input bytes, rounded up, become 4 characters, and EVP_EncodeBlock adds a null byte.
  // For a 16-byte key that is 4 * 6 + 1 = 25, of which the returned 24 are kept.
  std::vector<unsigned char> out(4 * ((length + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(out.data(), data, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Looks for token in a comma-separated header value. token must be lower case, since only the list
// entries are lowered; "keep-alive, Upgrade" contains "upgrade".
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Without a comma the count is npos, and substr then takes the rest of the list.
    if (lowerCase(trim(list.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<WebSocketAddress> WebSocketHandshake::parseUrl(std::string_view url) {
  WebSocketAddress address;
  size_t pos = 0;
  if (startsWithNoCase(url, kSecureScheme)) {
    pos = kSecureScheme.size();
    address.secure = true;
  } else if (startsWithNoCase(url, kPlainScheme)) {
    pos = kPlainScheme.size();
  } else {
    return std::nullopt;
  }
  address.protocol = std::string(url.substr(0, pos));

  const std::string_view rest = url.substr(pos);
  // The order matters: matchName would also accept an address, and parseUrl would then ask for a
  // lookup. Only a host found by matchName sets needsDns.
  size_t hostLength = matchIpv4(rest);
  if (hostLength == 0) hostLength = matchBracketed(rest);
  if (hostLength == 0) {
    hostLength = matchName(rest);
    if (hostLength == 0) return std::nullopt;
    address.needsDns = true;
  }
  address.host = std::string(rest.substr(0, hostLength));
  pos += hostLength;

  address.port = address.secure ? kDefaultSecurePort : kDefaultPort;
  if (pos + 1 < url.size() && url[pos] == ':' && isDigit(url[pos + 1])) {
    size_t end = pos + 1;
    while (end < url.size() && end - pos - 1 < kMaxPortDigits && isDigit(url[end])) ++end;
    // stoul cannot throw here, as it gets between one and kMaxPortDigits digits.
    const unsigned long port = std::stoul(std::string(url.substr(pos + 1, end - pos - 1)));
    if (port > kMaxPort) return std::nullopt;  // six digits pass the grammar but not a socket
    address.port = static_cast<uint16_t>(port);
    pos = end;
  }
  if (pos < url.size() && url[pos] == '/') {
    ++pos;
    // Reading stops at the length limit or at the first byte that is not allowed; what follows is
    // dropped without an error.
    size_t end = pos;
    while (end < url.size() && end - pos < kMaxPathLength && isUrlByte(url[end])) ++end;
    address.path = std::string(url.substr(pos, end - pos));
  }
  if (!address.needsDns) address.ip = address.host;
  return address;
}

std::string WebSocketHandshake::maskUrl(std::string_view url) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, query + 1));
  std::string_view rest = url.substr(query + 1);
  bool first = true;
  // Copies the query pair by pair. "token=s3cr3t&room=7" becomes "token=" plus the mask, then
  // "&room=7". Testing for the end after the copy keeps empty pairs and a trailing "&" as they
  // were.
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretLogKey(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += kLogMask;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

std::string WebSocketHandshake::makeKey() {
  std::array<unsigned char, kKeyBytes> bytes{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so it is called
  // until the array is full. Any other error throws.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<size_t>(got);
  }
  return base64(bytes.data(), bytes.size());
}

// The accept value defined by RFC 6455: SHA-1 over the key text followed by the GUID, in base64.
// The key is used as its base64 text, not decoded first. The 20-byte digest gives 28 characters.
std::string WebSocketHandshake::acceptFor(const std::string& key) {
  const std::string input = key + kAcceptGuid;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &digestLength, EVP_sha1(), nullptr);
  return base64(digest.data(), digestLength);
}

std::string WebSocketHandshake::buildRequest(const std::string& host, uint16_t port, const std::string& path,
                                             const std::string& key) {
  std::string request;
  // The slash is added here, matching WebSocketAddress::path, which is stored without it.
  request += "GET /" + path + " HTTP/1.1";
  request += kHandshakeLineEnd;
  request += "Host: " + host + ":" + std::to_string(port);
  request += kHandshakeLineEnd;
  request += "Upgrade: websocket";
  request += kHandshakeLineEnd;
  request += "Connection: Upgrade";
  request += kHandshakeLineEnd;
  request += "Sec-WebSocket-Key: " + key;
  request += kHandshakeLineEnd;
  request += "Sec-WebSocket-Version: 13";
  request += kHandshakeLineEnd;
  // The second line end in a row makes the empty line that closes the headers.
  request += kHandshakeLineEnd;
  return request;
}

WebSocketHandshake::ReplyResult WebSocketHandshake::checkReply(std::string_view reply, const std::string& key) {
  size_t lineEnd = reply.find(kHandshakeLineEnd);
  const std::string_view statusLine = reply.substr(0, lineEnd);
  // "HTTP/1.1 101 ..." exactly: a 101 elsewhere in the line does not count.
  constexpr std::string_view kVersion = "HTTP/1.1 ";
  // The version test has to come first: it proves the line is long enough for the substr at
  // kVersion.size(), which would throw on a shorter one. The last test rejects "1010", whose first
  // three digits match.
  if (statusLine.substr(0, kVersion.size()) != kVersion ||
      statusLine.substr(kVersion.size(), 3) != std::to_string(kSwitchingProtocols) ||
      (statusLine.size() > kVersion.size() + 3 && statusLine[kVersion.size() + 3] != ' ')) {
    return ReplyResult::kBadStatus;
  }
  bool upgrade = false;
  bool connection = false;
  bool accept = false;
  const std::string expectedAccept = acceptFor(key);
  // Each pass handles the line after lineEnd; without any line end the flags stay false. If a
  // header is repeated, its last occurrence decides.
  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + kHandshakeLineEnd.size();
    lineEnd = reply.find(kHandshakeLineEnd, start);
    const std::string_view line = reply.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lowerCase(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "upgrade") upgrade = lowerCase(value) == "websocket";
    if (name == "connection") connection = hasToken(value, "upgrade");
    // Base64 is case-sensitive, so this value is compared as it stands.
    if (name == "sec-websocket-accept") accept = value == expectedAccept;
  }
  if (!upgrade) return ReplyResult::kBadUpgrade;
  if (!connection) return ReplyResult::kBadConnection;
  if (!accept) return ReplyResult::kBadAccept;
  return ReplyResult::kAccepted;
}

const char* WebSocketHandshake::replyResultName(ReplyResult result) {
  switch (result) {
    case ReplyResult::kAccepted: return "accepted";
    case ReplyResult::kBadStatus: return "bad status";
    case ReplyResult::kBadUpgrade: return "bad Upgrade header";
    case ReplyResult::kBadConnection: return "bad Connection header";
    case ReplyResult::kBadAccept: return "bad Sec-WebSocket-Accept";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace mervo::net
