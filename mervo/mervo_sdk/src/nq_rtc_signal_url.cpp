/*
 * Turns the parameters into one ordered list of entries, which both the dialled URL and its log
 * form walk, so the two cannot differ in which entries appear or in their order. Each entry
 * carries its own secrecy mark, which only the log form reads. The server part comes from a
 * separate call and is handed in as text, and both forms copy it unchanged.
 */
#include "mervo/mervo_sdk/src/nq_rtc_signal_url.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/mervo_sdk/include/mervo_custom_signature.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include <string_view>
#include <vector>

namespace mervo {

namespace {

constexpr char kBearer[] = "Bearer ";

// The name is a view of a literal or of a key in the parameters' map, so entries must not outlive
// the parameters they were made from.
struct Entry {
  std::string_view name;
  std::string value;
  bool secret;
};

// In URL order; a std::map gives the signature's entries in key order.
std::vector<Entry> entriesOf(const NqRTCSignalUrlParams& p) {
  std::vector<Entry> entries = {{"roomNum", p.roomId, false}, {"userId", p.userId, false}, {"appKey", p.appId, true}};
  // The credential is one or the other: a custom type with an empty signature adds neither entries
  // nor a bearer.
  if (NqRTCSignalUrl::usesCustomSignature(p.authType)) {
    for (const auto& [name, value] : p.signature) entries.push_back({name, value, true});
  } else {
    entries.push_back({"Authorization", kBearer + p.userSig, true});
  }
  if (!p.privateKey.empty()) entries.push_back({"privateKey", p.privateKey, true});
  if (!p.location.empty()) entries.push_back({"location", p.location, false});
  return entries;
}

}  // namespace

bool NqRTCSignalUrl::usesCustomSignature(int32_t authType) {
  return authType == MERVOCustomSignAuthType_HEADER || authType == MERVOCustomSignAuthType_QUERY;
}

// An empty host holds no colon, so front() is not reached for it.
std::string NqRTCSignalUrl::serverPart(const std::string& host, int32_t port, bool secure) {
  // Dispatch lists give IPv6 hosts bare; without brackets the port would
  // read as part of the address.
  const bool bareIPv6 = host.find(':') != std::string::npos && host.front() != '[';
  return std::string(secure ? "wss://" : "ws://") + (bareIPv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port) + kPath;
}

std::string NqRTCSignalUrl::build(const std::string& server, const NqRTCSignalUrlParams& params) {
  std::string url = server;
  for (const Entry& entry : entriesOf(params)) appendQueryEntry(url, entry.name, entry.value);
  return url;
}

std::string NqRTCSignalUrl::forLog(const std::string& server, const NqRTCSignalUrlParams& params) {
  std::string url = server;
  for (const Entry& entry : entriesOf(params)) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += entry.name;
    url += '=';
    if (entry.secret) {
      url += kLogMask;
    } else {
      url += entry.value;
    }
  }
  return url;
}

}  // namespace mervo
