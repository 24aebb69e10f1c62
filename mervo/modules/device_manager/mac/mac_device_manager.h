#pragma once

// The macOS device manager: a fresh snapshot collection of microphones,
// speakers or cameras on every call.

#include "mervo/modules/device_manager/device_manager.h"

namespace mervo {

class MacDeviceManager final : public DeviceManager {
 public:
  static constexpr int kMicrophone = 0;
  static constexpr int kSpeaker = 1;
  static constexpr int kCamera = 2;

  // Null for an unknown type and when the collection cannot be allocated.
  NqDeviceCollection* getDevicesList(int deviceType) override;
};

}  // namespace mervo
