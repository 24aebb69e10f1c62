#include "mervo/modules/device_manager/mac/mac_device_manager.h"

#include "mervo/modules/device_manager/mac/mac_device_collections.h"
#include "mervo/modules/media_source/mac/mac_camera_source.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include <new>

namespace mervo {

MacDeviceManager::MacDeviceManager() {
  MacCameraSource::RegisterFactory();
  MacMicrophoneSource::RegisterFactory();
  MacSpeakerSink::RegisterFactory();
}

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
