#include "mervo/common/foundation/log/log_mask.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// After every ICE password or fingerprint name comes the mask, a line end or
// the end of the text: no value of one survives.
void checkSdpSecretsMasked(std::string_view text) {
  for (std::string_view name : std::array<std::string_view, 2>{"ice-pwd:", "fingerprint:"}) {
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      const std::string_view rest = text.substr(at + name.size());
      if (!rest.empty() && rest.front() != '\r' && rest.front() != '\n' &&
          rest.substr(0, mervo::kLogMask.size()) != mervo::kLogMask) {
        __builtin_trap();
      }
    }
  }
}

void checkMasked(const nlohmann::json& value) {
  if (value.is_string()) {
    checkSdpSecretsMasked(value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      const bool flag = member.is_boolean() || member.is_null();
      if (mervo::isSecretLogKey(name) && !flag && member != std::string(mervo::kLogMask)) __builtin_trap();
      checkMasked(member);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) checkMasked(element);
  }
}

}  // namespace

// A received text, as the JSON-RPC client logs it (and as any log line leaves the process): raw when it does not
// parse, as masked JSON when it does. Neither may crash or let a secret by.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkSdpSecretsMasked(mervo::maskSecretText(text));
  // A log line leaving the process: masked at least as well as free text.
  checkSdpSecretsMasked(mervo::maskLogLine(text));
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return 0;
  const nlohmann::json masked = mervo::maskJsonSecrets(parsed);
  checkMasked(masked);
  (void)masked.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
