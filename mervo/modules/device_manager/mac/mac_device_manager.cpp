#include "mervo/modules/device_manager/mac/mac_device_manager.h"

#include "mervo/modules/device_manager/mac/mac_device_collections.h"

#include <new>

namespace mervo {

NqDeviceCollection* MacDeviceManager::getDevicesList(int deviceType) {
  try {
    switch (deviceType) {
      case kMicrophone:
        return new MacMicrophoneDevice();
      case kSpeaker:
        return new MacSpeakerDevice();
      case kCamera:
        return new MacCameraDevice();
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace mervo
