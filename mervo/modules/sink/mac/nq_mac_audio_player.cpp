#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

namespace mervo {

namespace pa = platform::audio;

std::shared_ptr<NqMacAudioPlayer> NqMacAudioPlayer::sharedInstance() {
  static std::shared_ptr<NqMacAudioPlayer> slot(new NqMacAudioPlayer());
  return slot;
}
void NqMacAudioPlayer::destroySharedIntance() {}
NqMacAudioPlayer::NqMacAudioPlayer() = default;
NqMacAudioPlayer::~NqMacAudioPlayer() = default;
void NqMacAudioPlayer::createAudioUnit() {}
void NqMacAudioPlayer::freeAudioUnit() {}
pa::OSStatus NqMacAudioPlayer::configAudioUnitProperty() { return 0; }
void NqMacAudioPlayer::disposeAudioUnitWithReason(const std::string&) {}
int NqMacAudioPlayer::startAudioPlay() { return 0; }
int NqMacAudioPlayer::startAudioPlayInner() { return 0; }
int NqMacAudioPlayer::startAudioPlayInner(bool) { return 0; }
int NqMacAudioPlayer::stopAudioPlay() { return 0; }
int NqMacAudioPlayer::stopAudioPlayInner() { return 0; }
void NqMacAudioPlayer::setAudioDeviceId(const std::string&) {}
std::string NqMacAudioPlayer::getAudioDeviceId() { return {}; }
uint32_t NqMacAudioPlayer::getUsingUintAudioDeviceId() { return 0; }
void NqMacAudioPlayer::releaseDeviceAndRestart() {}
void NqMacAudioPlayer::checkDeviceIdChange() {}
bool NqMacAudioPlayer::running() { return false; }
void NqMacAudioPlayer::setRunning(bool) {}
NqMacAudioPlayer::OutputBlock NqMacAudioPlayer::outputBlock() { return {}; }
void NqMacAudioPlayer::setOutputBlock(OutputBlock) {}
NqMacAudioPlayer::SampleRateListener NqMacAudioPlayer::sampleRateListener() { return {}; }
void NqMacAudioPlayer::setSampleRateListener(SampleRateListener) {}
bool NqMacAudioPlayer::sampleRateListenerIsRegister() { return false; }
void NqMacAudioPlayer::setSampleRateListenerIsRegister(bool) {}
bool NqMacAudioPlayer::checkSpeakStatus(pa::OSStatus status, const std::string&) { return status != 0; }
pa::AudioStreamBasicDescription NqMacAudioPlayer::asbdFormat() { return {}; }
pa::OSStatus NqMacAudioPlayer::playerRenderCallback(void*, pa::AudioUnitRenderActionFlags*, const pa::AudioTimeStamp*,
                                                    uint32_t, uint32_t, pa::AudioBufferList*) {
  return 0;
}
void NqMacAudioPlayer::postAudioActive() {}

}  // namespace mervo
