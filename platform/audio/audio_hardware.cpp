#include "platform/audio/audio_hardware.h"

namespace platform::audio {

Boolean AudioObjectHasProperty(AudioObjectID, const AudioObjectPropertyAddress*) { return false; }

OSStatus AudioObjectIsPropertySettable(AudioObjectID, const AudioObjectPropertyAddress*, Boolean*) {
  return kAudioHardwareUnspecifiedError;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress*, UInt32, const void*,
                                        UInt32*) {
  return kAudioHardwareUnspecifiedError;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID, const AudioObjectPropertyAddress*, UInt32, const void*, UInt32*,
                                    void*) {
  return kAudioHardwareUnspecifiedError;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID, const AudioObjectPropertyAddress*, UInt32, const void*, UInt32,
                                    const void*) {
  return kAudioHardwareUnspecifiedError;
}

OSStatus AudioHardwareSetProperty(AudioObjectPropertySelector, UInt32, const void*) {
  return kAudioHardwareUnspecifiedError;
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID, const AudioObjectPropertyAddress*,
                                        AudioObjectPropertyListenerProc, void*) {
  return kAudioHardwareUnspecifiedError;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID, const AudioObjectPropertyAddress*,
                                           AudioObjectPropertyListenerProc, void*) {
  return kAudioHardwareUnspecifiedError;
}

void AudioHardwareFlushListeners() {}

}  // namespace platform::audio
