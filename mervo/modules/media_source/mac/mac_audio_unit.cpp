#include "mervo/modules/media_source/mac/mac_audio_unit.h"

namespace mervo {

MacAudioUnit::MacAudioUnit(int mode, bool loopback)
    : mode_(mode), loopback_(loopback), playout_(mode != kMacAudioUnitCaptureMode), sampleBuffer_(kSampleBufferBytes),
      pullBuffer_(new uint8_t[kPullBufferBytes]) {}
MacAudioUnit::~MacAudioUnit() = default;
void MacAudioUnit::SetAudioFormat(const MacAudioFormat& format) { consumerFloat_ = format.floatFlag; }
void MacAudioUnit::SetAudioDataCallback(DataCallback callback) { dataCallback_ = std::move(callback); }
void MacAudioUnit::SetAudioDeviceUid(const char*) {}
int MacAudioUnit::Start() { return startFailedCode(); }
int MacAudioUnit::Stop() { return stopFailedCode(); }
int MacAudioUnit::Restart() { return 0; }
std::string MacAudioUnit::GetAudioDeviceUid() { return deviceUid_; }
bool MacAudioUnit::CreateAudioUnit() { return false; }
platform::audio::OSStatus MacAudioUnit::ConfigAudioUnitProperty() { return 0; }
void MacAudioUnit::freeAudioUnit() {}
void MacAudioUnit::DisposeAudioUnit(const std::string&) {}
bool MacAudioUnit::checkStatusSuccess(platform::audio::OSStatus status, const std::string&) { return status != 0; }
platform::audio::OSStatus MacAudioUnit::renderCallback(void*, platform::audio::AudioUnitRenderActionFlags*,
                                                       const platform::audio::AudioTimeStamp*, uint32_t, uint32_t,
                                                       platform::audio::AudioBufferList*) {
  return 0;
}
platform::audio::OSStatus MacAudioUnit::captureCallback(void*, platform::audio::AudioUnitRenderActionFlags*,
                                                        const platform::audio::AudioTimeStamp*, uint32_t, uint32_t,
                                                        platform::audio::AudioBufferList*) {
  return 0;
}
int MacAudioUnit::StartInner() { return startFailedCode(); }
int MacAudioUnit::StopInner() { return stopFailedCode(); }
int MacAudioUnit::startFailedCode() const { return playout_ ? kMacAuPlayoutStartFailed : kMacAuCaptureStartFailed; }
int MacAudioUnit::outputStartFailedCode() const {
  return playout_ ? kMacAuPlayoutStartFailed : kMacAuCaptureOutputStartFailed;
}
int MacAudioUnit::stopFailedCode() const { return playout_ ? kMacAuPlayoutStopFailed : kMacAuCaptureStopFailed; }

}  // namespace mervo
