// The kernel's Wi-Fi answers are outside input to the readers: each must
// stop quietly on anything truncated or malformed.
#include "platform/net/wifi_reading.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::net::Nl80211Reading reading;
  // The family id the buffer's messages are read for: its first two bytes.
  const uint16_t family = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
  platform::net::parseNl80211Messages(data, size, family, reading);
  (void)platform::net::parseGenlFamilyId(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)platform::net::parseProcNetWireless(text, "wlan0");
  return 0;
}
