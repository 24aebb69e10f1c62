#pragma once

// The signalling URL of one dispatched server: the server part, then the
// room, the user, the app id, the user's credential and the room's optional
// values as query entries.

#include <cstdint>
#include <map>
#include <string>

namespace mervo {

struct NqRTCSignalUrlParams {
  std::string roomId;  // the room id text
  std::string userId;
  std::string appId;  // the app id text
  std::string userSig;
  // The custom signature's authorisation type: 0 (header) or 1 (query) puts
  // its entries in place of the bearer; anything else leaves the bearer.
  int32_t authType = -1;
  std::map<std::string, std::string> signature;
  std::string privateKey;  // left out when empty
  std::string location;    // left out when empty
};

class NqRTCSignalUrl {
 public:
  static constexpr const char* kPath = "/crovik";

  // "wss://" (secure) or "ws://", the host (IPv6 put in brackets),
  // ":", the port and the path.
  static std::string serverPart(const std::string& host, int32_t port, bool secure);

  // The server part followed by "?roomNum=", "&userId=", "&appKey=", then
  // "&Authorization=Bearer <sig>" or every signature entry in key order,
  // then "&privateKey=" and "&location=" when not empty. Every name and
  // value is percent-encoded on its own, so an "&", "=" or "#" inside an id
  // stays inside it; the joined URL is not encoded again.
  static std::string build(const std::string& server, const NqRTCSignalUrlParams& params);

  // The same URL unencoded for a log line, with the app id, the bearer, the
  // signature entries' values and the private key masked.
  static std::string forLog(const std::string& server, const NqRTCSignalUrlParams& params);

  // Whether the signature's entries stand in for the bearer.
  static bool usesCustomSignature(int32_t authType);
};

}  // namespace mervo
