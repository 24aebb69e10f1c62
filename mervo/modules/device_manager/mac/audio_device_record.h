#pragma once

// The audio device record: one audio device as a dictionary keyed by text,
// the form every audio class of the macOS layer passes around.
//   "DeviceNameKey"   text      the device's name ("" when unreadable)
//   "DevicePIdKey"    text      the device UID
//   "DeviceIIdKey"    uint32    the numeric device id (0: no device)
//   "DeviceIsDefault" bool      the system default of the list's direction
//                               (device lists only)
//   "DeviceTransport" uint32    the transport four-character code (0: unknown)

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

using NqAudioDeviceRecord = nlohmann::json;
using NqAudioDeviceRecordArray = std::vector<NqAudioDeviceRecord>;

inline constexpr const char* kDeviceNameKey = "DeviceNameKey";
inline constexpr const char* kDevicePIdKey = "DevicePIdKey";
inline constexpr const char* kDeviceIIdKey = "DeviceIIdKey";
inline constexpr const char* kDeviceIsDefault = "DeviceIsDefault";
inline constexpr const char* kDeviceTransport = "DeviceTransport";

// A record value as text: texts as they are, other values printed, nothing
// for a missing or null one.
inline std::string recordText(const NqAudioDeviceRecord& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return std::string();
  const auto& value = record.at(key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  return value.dump();
}

// A record value as a number; 0 for a missing or non-numeric one.
inline uint32_t recordNumber(const NqAudioDeviceRecord& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return 0;
  const auto& value = record.at(key);
  return value.is_number() ? value.get<uint32_t>() : 0;
}

}  // namespace mervo
