// Arbitrary configuration replies of room entry's preparation: never a
// throw or a crash; the device list keeps only non-empty upper-case names,
// each once, after the names it started with; text that is not JSON
// changes nothing.

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_rtc_room_prepare.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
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
  const std::string text(reinterpret_cast<const char*>(data), size);
  mervo::NqRTCServerConfig config;
  config.classicApmDevices = {"JABRA SPEAK 510 USB"};
  config.secureType = "before";

  const bool read = config.applyReply(text);

  if (config.classicApmDevices.empty() || config.classicApmDevices.front() != "JABRA SPEAK 510 USB") __builtin_trap();
  std::set<std::string> seen;
  for (const std::string& name : config.classicApmDevices) {
    if (name.empty() || !seen.insert(name).second) __builtin_trap();
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::islower(c) != 0; })) __builtin_trap();
  }
  if (!read && (config.classicApmDevices.size() != 1 || config.secureType != "before" || config.aiOff ||
                config.hasHardEncode || config.hasHardDecode || config.hasMediaSecure)) {
    __builtin_trap();
  }
  return 0;
}
