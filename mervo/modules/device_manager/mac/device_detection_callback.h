#pragma once

// The SDK's device event interface: what the device watchers report about
// microphones, speakers and cameras, implemented by the SDK's event hub.

#include <cstdint>

namespace mervo {

// Device types in every device interface: 0 microphone, 1 speaker, 2 camera.
inline constexpr int32_t kMervoDeviceTypeMicrophone = 0;
inline constexpr int32_t kMervoDeviceTypeSpeaker = 1;
inline constexpr int32_t kMervoDeviceTypeCamera = 2;

enum MERVODeviceState : int32_t {
  MERVODeviceStateAdd = 0,
  MERVODeviceStateRemove = 1,
  // The device became the one in use.
  MERVODeviceStateActive = 2,
};

// The texts are valid only during the call; an implementation copies what it
// keeps. Never deleted through this interface, hence no virtual destructor.
class DeviceDetectionCallback {
 public:
  virtual void OnDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) = 0;
  virtual void onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type) = 0;

 protected:
  DeviceDetectionCallback() = default;
  ~DeviceDetectionCallback() = default;
  DeviceDetectionCallback(const DeviceDetectionCallback&) = default;
  DeviceDetectionCallback& operator=(const DeviceDetectionCallback&) = default;
};

}  // namespace mervo
