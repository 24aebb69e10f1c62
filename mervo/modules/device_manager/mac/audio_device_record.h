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

#include <vector>

namespace mervo {

using NqAudioDeviceRecord = nlohmann::json;
using NqAudioDeviceRecordArray = std::vector<NqAudioDeviceRecord>;

inline constexpr const char* kDeviceNameKey = "DeviceNameKey";
inline constexpr const char* kDevicePIdKey = "DevicePIdKey";
inline constexpr const char* kDeviceIIdKey = "DeviceIIdKey";
inline constexpr const char* kDeviceIsDefault = "DeviceIsDefault";
inline constexpr const char* kDeviceTransport = "DeviceTransport";

}  // namespace mervo
