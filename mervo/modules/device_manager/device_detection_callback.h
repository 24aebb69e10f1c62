#pragma once

// The SDK's device event interface: what the device watchers report about
// microphones, speakers and cameras, implemented by the SDK's event hub.

#include <cstdint>

// The device types and MERVODeviceState.
#include "mervo/mervo_sdk/include/nq_rtc_types.h"

namespace mervo {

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
