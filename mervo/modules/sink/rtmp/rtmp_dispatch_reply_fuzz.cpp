// Arbitrary dispatch reply bodies through the reply check: a publishable
// URL or a refusal, never a crash; and the log form of the body never shows
// the URL's user information or query.

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void discard(int, const char*, int) {}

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
  if (!url.empty()) {
    const nlohmann::json masked = nlohmann::json::parse(logged, nullptr, false);
    if (masked.is_discarded() || !masked.is_object()) __builtin_trap();
    const auto member = masked.find("rtmpUrl");
    if (member == masked.end() || !member->is_string()) __builtin_trap();
    if (*member != mervo::rtmp::maskRtmpUrl(url)) __builtin_trap();
    // Whatever stood behind "?" is gone.
    const std::string& shown = member->get_ref<const std::string&>();
    const size_t query = shown.find('?');
    if (url.find('?') != std::string::npos && (query == std::string::npos || shown.substr(query) != "?***")) {
      __builtin_trap();
    }
  }
  return 0;
}
