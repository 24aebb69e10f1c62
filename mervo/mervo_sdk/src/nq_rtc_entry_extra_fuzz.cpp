// Arbitrary extra JSON of a room entry, the application's text: never a
// throw; the user data handed on is compact JSON of an object, and a relay
// port is a whole number the text gave or the default.

#include "mervo/mervo_sdk/src/nq_rtc_entry_extra.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const mervo::NqRTCEntryExtra extra = mervo::readEntryExtra(text);
  if (!extra.userData.empty()) {
    const nlohmann::json parsed = nlohmann::json::parse(extra.userData, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.dump() != extra.userData) __builtin_trap();
  }
  if (extra.rtmp && extra.rtmp->debugServerPort != mervo::NqRTCEntryExtra::kDefaultRtmpPort &&
      text.find(std::to_string(extra.rtmp->debugServerPort)) == std::string::npos &&
      text.find('.') == std::string::npos && text.find_first_of("eE") == std::string::npos) {
    __builtin_trap();
  }
  if (text.empty() && (extra.location || extra.rtmp || extra.hasCodec || extra.internalUser)) __builtin_trap();
  return 0;
}
