// Arbitrary dispatch reply bodies through the reply check: a publishable
// URL or a refusal, never a crash (deep and large bodies included); the log
// form of a JSON body stays JSON and never shows the accepted URL's user
// information or query.

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void discard(int, const char*, int) {}

// What of an accepted URL may be shown: scheme, host and path. The
// authority ends at "/", "?" or "#", as the publisher's URL parser reads it.
std::string publicPart(const std::string& url) {
  const std::string head = url.substr(0, url.find_first_of("?#"));
  const size_t authority = head.find("://") + 3;
  const size_t authorityEnd = std::min(head.find('/', authority), head.size());
  const size_t at = head.substr(0, authorityEnd).rfind('@');
  if (at == std::string::npos || at < authority) return head;
  return head.substr(0, authority) + head.substr(at + 1);
}

// Every piece of the shown URL between masks comes from the public part.
bool showsOnlyThePublicPart(std::string shown, const std::string& url) {
  const std::string allowed = publicPart(url);
  for (const char* form : {"?***", "#***", "***@"}) {
    for (size_t at = shown.find(form); at != std::string::npos; at = shown.find(form, at)) shown.replace(at, 4, "***");
  }
  size_t pos = 0;
  while (pos <= shown.size()) {
    const size_t mask = std::min(shown.find("***", pos), shown.size());
    if (allowed.find(shown.substr(pos, mask - pos)) == std::string::npos) return false;
    pos = mask + 3;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    mervo::logSetWriter(&discard);
    return true;
  }();
  (void)quiet;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string url = mervo::rtmp::checkDispatchReply(body, "http://127.0.0.1/rtmp/dispatch?roomId=R&userId=U");
  if (!url.empty() && !mervo::rtmp::isPublishableUrl(url)) __builtin_trap();
  if (!url.empty() && url.rfind("rtmp://", 0) != 0 && url.rfind("rtmps://", 0) != 0) __builtin_trap();

  const std::string logged = mervo::rtmp::maskDispatchBody(body);
  const bool jsonBody = body.size() <= mervo::rtmp::kMaxReplyBytes &&
                        mervo::jsonNestsWithin(body, mervo::rtmp::kMaxReplyDepth) &&
                        nlohmann::json::accept(body);
  if (jsonBody && !nlohmann::json::accept(logged)) __builtin_trap();
  if (!url.empty()) {
    const nlohmann::json masked = nlohmann::json::parse(logged, nullptr, false);
    if (masked.is_discarded() || !masked.is_object()) __builtin_trap();
    const auto member = masked.find("rtmpUrl");
    if (member == masked.end() || !member->is_string()) __builtin_trap();
    if (!showsOnlyThePublicPart(member->get<std::string>(), url)) __builtin_trap();
  }
  return 0;
}
