#pragma once

// The macOS device manager: a fresh snapshot collection of microphones,
// speakers or cameras on every call.

#include "mervo/modules/device_manager/device_manager.h"

namespace mervo {

class MacDeviceManager final : public DeviceManager {
 public:
  // The SDK makes its device manager at start-up: this is where the camera,
  // microphone and speaker classes become the media registry's, so that a
  // program need not name them to have them linked and registered.
  MacDeviceManager();

  static constexpr int kMicrophone = 0;
  static constexpr int kSpeaker = 1;
  static constexpr int kCamera = 2;

  // Null for an unknown type and when the collection cannot be allocated.
  NqDeviceCollection* getDevicesList(int deviceType) override;
};

}  // namespace mervo
