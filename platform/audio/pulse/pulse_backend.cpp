#include "platform/audio/pulse/pulse_backend.h"

namespace platform::audio {

namespace {

// No server yet: a machine without devices.
class NoDeviceBackend final : public Backend {
 public:
  std::string name() const override { return "pulseaudio"; }
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override {
    return object == kAudioObjectSystemObject &&
           (address.mSelector == kAudioHardwarePropertyDevices ||
            address.mSelector == kAudioHardwarePropertyDefaultInputDevice ||
            address.mSelector == kAudioHardwarePropertyDefaultOutputDevice);
  }
  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              bool* settable) override {
    if (!hasProperty(object, address)) return kAudioHardwareUnknownPropertyError;
    *settable = address.mSelector != kAudioHardwarePropertyDevices;
    return kAudioHardwareNoError;
  }
  OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                       PropertyValue* value) override {
    if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
    if (address.mSelector == kAudioHardwarePropertyDevices) {
      *value = std::vector<AudioObjectID>{};
      return kAudioHardwareNoError;
    }
    if (hasProperty(object, address)) {
      *value = UInt32{kAudioObjectUnknown};
      return kAudioHardwareNoError;
    }
    return kAudioHardwareUnknownPropertyError;
  }
  OSStatus setProperty(AudioObjectID, const AudioObjectPropertyAddress&, const PropertyValue&) override {
    return kAudioHardwareBadDeviceError;
  }
  OSStatus openIo(const IoRequest&, IoClient*, std::unique_ptr<IoSession>*) override {
    return kAudioHardwareBadDeviceError;
  }
};

}  // namespace

std::shared_ptr<Backend> createPulseAudioBackend(const PulseAudioBackendOptions&) {
  return std::make_shared<NoDeviceBackend>();
}

}  // namespace platform::audio
