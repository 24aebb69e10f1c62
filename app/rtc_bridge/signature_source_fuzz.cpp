// The custom authorisation list comes from the launch record: the signature
// source must give a length and content that match, within any buffer.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qvm_signature_callback.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QvMeetingSdkConfig::shared().setCustomAuthJson(text);
  static mervo::QvMSignatureCallback callback;
  uint32_t length = 0;
  callback.GetCustomSignatureConfigLength(&length);
  // A full buffer and a short one, as the SDK's and a careless caller's.
  for (const uint32_t capacity : {length + 1, length / 2}) {
    std::vector<uint8_t> buffer(capacity + 1, 0xAA);
    mervo::MERVOCustomSignatureConfig config;
    config.content = capacity > 0 ? buffer.data() : nullptr;
    config.length = capacity;
    callback.GetCustomSignatureConfigContent(&config);
    if (buffer[capacity] != 0xAA) __builtin_trap();
    if (capacity > 0 && std::memchr(buffer.data(), 0, capacity) == nullptr) __builtin_trap();
    if (capacity == length + 1 && std::strlen(reinterpret_cast<const char*>(buffer.data())) != length) __builtin_trap();
  }
  return 0;
}
