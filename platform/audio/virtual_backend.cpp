#include "platform/audio/virtual_backend.h"

namespace platform::audio {

struct VirtualBackend::State {};

VirtualDeviceSpec VirtualDeviceSpec::microphone(std::string uid, std::string name, UInt32 channels, Float64 rate,
                                                UInt32 transport) {
  VirtualDeviceSpec spec;
  spec.uid = std::move(uid);
  spec.name = std::move(name);
  spec.transport = transport;
  spec.input.buffers = {channels};
  spec.input.sampleRate = rate;
  spec.input.mainVolume = 1.0f;
  spec.input.mute = false;
  spec.output.sampleRate = rate;
  return spec;
}

VirtualDeviceSpec VirtualDeviceSpec::speaker(std::string uid, std::string name, UInt32 channels, Float64 rate,
                                             UInt32 transport) {
  VirtualDeviceSpec spec;
  spec.uid = std::move(uid);
  spec.name = std::move(name);
  spec.transport = transport;
  spec.output.buffers = {channels};
  spec.output.sampleRate = rate;
  spec.output.mainVolume = 1.0f;
  spec.output.mute = false;
  spec.input.sampleRate = rate;
  return spec;
}

VirtualDeviceSpec VirtualDeviceSpec::loopbackDevice(std::string uid, std::string name, UInt32 channels,
                                                    Float64 rate) {
  VirtualDeviceSpec spec = speaker(std::move(uid), std::move(name), channels, rate, kAudioDeviceTransportTypeVirtual);
  spec.input = spec.output;
  spec.loopback = true;
  return spec;
}

std::shared_ptr<VirtualBackend> VirtualBackend::create() {
  return std::shared_ptr<VirtualBackend>(new VirtualBackend());
}

VirtualBackend::VirtualBackend() : state_(std::make_shared<State>()) {}
VirtualBackend::~VirtualBackend() = default;

AudioObjectID VirtualBackend::addDevice(const VirtualDeviceSpec&) { return kAudioObjectUnknown; }
bool VirtualBackend::removeDevice(AudioObjectID) { return false; }
AudioObjectID VirtualBackend::deviceId(const std::string&) const { return kAudioObjectUnknown; }
std::vector<AudioObjectID> VirtualBackend::devices() const { return {}; }
void VirtualBackend::setDefaultDevice(bool, AudioObjectID) {}
AudioObjectID VirtualBackend::defaultDevice(bool) const { return kAudioObjectUnknown; }
void VirtualBackend::setNominalSampleRate(AudioObjectID, AudioObjectPropertyScope, Float64) {}
void VirtualBackend::setStreamFormat(AudioObjectID, AudioObjectPropertyScope, const AudioStreamBasicDescription&) {}
void VirtualBackend::setTransportType(AudioObjectID, UInt32) {}
void VirtualBackend::setVolume(AudioObjectID, AudioObjectPropertyScope, AudioObjectPropertyElement, Float32) {}
std::optional<Float32> VirtualBackend::volume(AudioObjectID, AudioObjectPropertyScope,
                                              AudioObjectPropertyElement) const {
  return std::nullopt;
}
void VirtualBackend::setVolumeSettable(AudioObjectID, AudioObjectPropertyScope, bool) {}
void VirtualBackend::setMute(AudioObjectID, AudioObjectPropertyScope, bool) {}
std::optional<bool> VirtualBackend::mute(AudioObjectID, AudioObjectPropertyScope) const { return std::nullopt; }
std::optional<UInt32> VirtualBackend::bufferFrameSize(AudioObjectID) const { return std::nullopt; }
void VirtualBackend::injectFailure(const VirtualFailure&) {}
void VirtualBackend::clearFailures() {}
void VirtualBackend::setInputSine(AudioObjectID, Float64, Float64) {}
bool VirtualBackend::setInputWav(AudioObjectID, const std::string&, bool) { return false; }
void VirtualBackend::setInputSamples(AudioObjectID, VirtualRecording, bool) {}
void VirtualBackend::setInputSilence(AudioObjectID) {}
VirtualRecording VirtualBackend::played(AudioObjectID) const { return {}; }
void VirtualBackend::clearPlayed(AudioObjectID) {}
void VirtualBackend::setPacing(Pacing) {}
void VirtualBackend::stepIo(UInt32) {}
void VirtualBackend::waitIoIdle() {}
UInt64 VirtualBackend::cyclesRun() const { return 0; }
std::vector<HalCall> VirtualBackend::operations() const { return {}; }
std::vector<std::string> VirtualBackend::operationLines() const { return {}; }
void VirtualBackend::clearOperations() {}
void VirtualBackend::setLogRender(bool) {}

std::string VirtualBackend::name() const { return "virtual"; }
bool VirtualBackend::hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) { return false; }
OSStatus VirtualBackend::isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool*) {
  return kAudioHardwareUnspecifiedError;
}
OSStatus VirtualBackend::getProperty(AudioObjectID, const AudioObjectPropertyAddress&, PropertyValue*) {
  return kAudioHardwareUnspecifiedError;
}
OSStatus VirtualBackend::setProperty(AudioObjectID, const AudioObjectPropertyAddress&, const PropertyValue&) {
  return kAudioHardwareUnspecifiedError;
}
OSStatus VirtualBackend::openIo(const IoRequest&, IoClient*, std::unique_ptr<IoSession>*) {
  return kAudioHardwareUnspecifiedError;
}
OSStatus VirtualBackend::callStarting(const HalCall&) { return kAudioHardwareNoError; }
void VirtualBackend::callEnded(const HalCall&) {}

}  // namespace platform::audio
