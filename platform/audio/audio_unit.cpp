#include "platform/audio/audio_unit.h"

namespace platform::audio {

AudioComponent AudioComponentFindNext(AudioComponent, const AudioComponentDescription*) { return nullptr; }
OSStatus AudioComponentInstanceNew(AudioComponent, AudioComponentInstance*) { return kAudio_ParamError; }
OSStatus AudioComponentInstanceDispose(AudioComponentInstance) { return kAudio_ParamError; }
OSStatus AudioUnitInitialize(AudioUnit) { return kAudio_ParamError; }
OSStatus AudioUnitUninitialize(AudioUnit) { return kAudio_ParamError; }
OSStatus AudioUnitGetPropertyInfo(AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32*,
                                  Boolean*) {
  return kAudio_ParamError;
}
OSStatus AudioUnitGetProperty(AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, UInt32*) {
  return kAudio_ParamError;
}
OSStatus AudioUnitSetProperty(AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*,
                              UInt32) {
  return kAudio_ParamError;
}
OSStatus AudioUnitRender(AudioUnit, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList*) {
  return kAudio_ParamError;
}
OSStatus AudioOutputUnitStart(AudioUnit) { return kAudio_ParamError; }
OSStatus AudioOutputUnitStop(AudioUnit) { return kAudio_ParamError; }

}  // namespace platform::audio
