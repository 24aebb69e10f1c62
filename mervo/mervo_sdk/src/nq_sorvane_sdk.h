#pragma once

// The SDK's server configuration: the default server address and the
// parsers that choose the endpoints to connect to from a dispatch reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

struct ServerEndpoint {
  std::string host;
  int32_t port = 0;
};

namespace NqSorvaneSDK {

inline constexpr int32_t kPlainPort = 80;
inline constexpr int32_t kSecurePort = 443;
inline constexpr int32_t kMaxPort = 65535;
// Replies are short: deeper nesting is refused before it is parsed.
inline constexpr size_t kMaxJsonDepth = 64;

// Which address families the machine can use; probed afresh at every parse.
struct AddressFamilies {
  bool ipv4 = false;
  bool ipv6 = false;
  static AddressFamilies probe();
};

void setServerAddress(const std::string& address);
void setServerAddress(const char* address);  // null: no change
std::string serverAddress();
// Kept for old callers; nothing reads the values.
void setLegacyParams(const std::string& text, int32_t number);

// A dotted quad of four numbers 0-255, nothing more.
bool isIPv4(const std::string& text);

// "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 literal is all
// host). 0, or -1 when the port is not 1-65535 or "]" is missing; the host
// may already be set then. A text without a port leaves the port as it was.
int32_t splitHostPort(const std::string& text, std::string& host, int32_t& port);

// Whether a host from outside may be put into a URL: host-name or address
// characters only (no "/", "?", "#", "@", blanks, controls).
bool isUsableHost(const std::string& host);

// The endpoints of a dispatch reply, chosen by usable family, the secure
// request (updated to what was chosen) and the configured address's family.
// 0, or -1 for text that is not a JSON object, holds a value of the wrong
// type, or lacks the IPv4 entries it needs.
int32_t parseServerList(const std::string& json, std::vector<ServerEndpoint>& list, bool& secure, bool notIPv6);
// rejected, when given, counts the servers the reply named that yield no
// endpoint (an empty or unusable host, a port 0 or out of range).
int32_t parseServerList(const std::string& json, std::vector<ServerEndpoint>& list, bool& secure, bool notIPv6,
                        const AddressFamilies& families, size_t* rejected = nullptr);
// The single-endpoint ("metadata") form; the outputs stay as they were when
// nothing is chosen.
int32_t parseServer(const std::string& json, std::string& host, int32_t& port, bool& secure, bool notIPv6);
int32_t parseServer(const std::string& json, std::string& host, int32_t& port, bool& secure, bool notIPv6,
                    const AddressFamilies& families);

}  // namespace NqSorvaneSDK
}  // namespace mervo
