/*
 * Opens an audio output unit for a chosen device, starts and stops it, and rebuilds it when the
 * device or its id changes. Control calls take the recursive stateMutex_ and nest: a rebuild stops
 * the unit, frees it, creates a new one through configAudioUnitProperty, and starts it again if
 * running_ is set. The render callback runs beside them without that mutex and shares just the two
 * client-format atomics and the handler slot. running_ records that playout is wanted, not that
 * the unit really runs, so a failed start can be made good by a later rebuild.
 */
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include "mervo/modules/media_source/mac/process_instance.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "platform/audio/audio_hardware.h"
#include "platform/foundation/notification_center.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace mervo {

namespace pa = platform::audio;

namespace {

// Prefix of the log lines. The tests compare whole messages, so a change in wording or spacing
// here or in the names below changes what they match.
constexpr const char* kTag = "[Mac] [AU] player";
constexpr const char* kConfigAudioUnitProperty = "-[NqMacAudioPlayer configAudioUnitProperty]";
constexpr const char* kDisposeAudioUnitWithReason = "-[NqMacAudioPlayer disposeAudioUnitWithReason:]";
constexpr const char* kStartAudioPlay = "-[NqMacAudioPlayer startAudioPlay]";
constexpr const char* kStartAudioPlayInner = "-[NqMacAudioPlayer startAudioPlayInner:]";
constexpr const char* kStopAudioPlay = "-[NqMacAudioPlayer stopAudioPlay]";
constexpr const char* kStopAudioPlayInner = "-[NqMacAudioPlayer stopAudioPlayInner]";
constexpr pa::UInt32 kStreamFormatSize = sizeof(pa::AudioStreamBasicDescription);

// Builds a label around one number. format must take exactly one int; text beyond 63 characters is
// cut off by snprintf.
std::string formatLabel(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

std::shared_ptr<NqMacAudioPlayer> NqMacAudioPlayer::sharedInstance() {
  return ProcessInstance<NqMacAudioPlayer>::get([] {
    // The loopback capture asks which output the speaker uses before it
    // moves the speaker off the virtual device.
    MacLoopbackAudioCapture::setSpeakerDeviceQuery([]() -> std::string {
      // Uses current() and the null check so that a query arriving when no player exists gets an
      // empty uid back.
      std::shared_ptr<NqMacAudioPlayer> player = ProcessInstance<NqMacAudioPlayer>::current();
      return player ? player->getAudioDeviceId() : std::string();
    });
    return new NqMacAudioPlayer();
  });
}

void NqMacAudioPlayer::destroySharedIntance() { ProcessInstance<NqMacAudioPlayer>::release(); }

// Builds the unit during construction, so a new player may already have logged a failure and hold
// no unit. startAudioPlay then reports kNqPlayerStartNoUnit until a rebuild succeeds.
// createAudioUnit locks stateMutex_ again, which works because the mutex is recursive.
NqMacAudioPlayer::NqMacAudioPlayer() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  running_ = false;
  sampleRateListenerIsRegister_ = false;
  createAudioUnit();
}

// Stops before freeing, so that the unit is no longer calling back into this object when it is
// disposed. freeAudioUnit also tells the listener to stop watching the device.
NqMacAudioPlayer::~NqMacAudioPlayer() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (running_) stopAudioPlay();
  freeAudioUnit();
}

// Returns true for failure, so callers read it as "if this failed". A status whose four bytes form
// printable text is logged as that text plus the number; one such as -10879 has no such text and
// is logged as the number alone.
bool NqMacAudioPlayer::checkSpeakStatus(pa::OSStatus status, const std::string& label) {
  if (status == 0) return false;
  const std::string chars = pa::fourCharText(static_cast<pa::UInt32>(status));
  if (!chars.empty()) {
    MERVO_LOG_ERROR("%s checkSpeakStatus %s: %s %d", kTag, label.c_str(), chars.c_str(), static_cast<int>(status));
  } else {
    MERVO_LOG_ERROR("%s checkSpeakStatus %s: %d", kTag, label.c_str(), static_cast<int>(status));
  }
  return true;
}

// Finds the HAL output component, instantiates it, configures it and then initialises it. A
// failure before initialisation returns early and leaves audioUnit_ null, which is what the start
// and stop functions test for.
void NqMacAudioPlayer::createAudioUnit() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s createAudioUnit in", kTag);
  MERVO_LOG_INFO("%s findnext start", kTag);
  pa::AudioComponentDescription description;
  description.componentType = pa::kAudioUnitType_Output;
  description.componentSubType = pa::kAudioUnitSubType_HALOutput;
  description.componentManufacturer = pa::kAudioUnitManufacturer_Apple;
  pa::AudioComponent component = pa::AudioComponentFindNext(nullptr, &description);
  if (component == nullptr) {
    MERVO_LOG_ERROR("%s findnext inputComponent is null", kTag);
    return;
  }
  MERVO_LOG_INFO("%s findnext end", kTag);
  pa::AudioComponentInstance instance = nullptr;
  const pa::OSStatus created = pa::AudioComponentInstanceNew(component, &instance);
  audioUnit_ = instance;
  if (checkSpeakStatus(created, "create AudioUnit")) {
    disposeAudioUnitWithReason("dispose AudioUnit after create fail");
    return;
  }
  if (audioUnit_ == nullptr) {
    MERVO_LOG_ERROR("%s createAudioUnit error", kTag);
    return;
  }
  // Configuration has to come before AudioUnitInitialize, because the device, stream formats and
  // callback are set on an uninitialised unit.
  if (configAudioUnitProperty() != 0) {
    disposeAudioUnitWithReason("dispose AudioUnit after set property fail");
    return;
  }
  if (checkSpeakStatus(pa::AudioUnitInitialize(audioUnit_), "AudioUnitInitialize AudioUnit")) {
    MERVO_LOG_ERROR("%s AudioUnitInitialize failed. we should freeAudioUnit ", kTag);
    freeAudioUnit();
  } else {
    MERVO_LOG_INFO("%s createAudioUnit out success", kTag);
  }
  // Remembers the id this unit was built for. deviceId_ may be overwritten with the next choice
  // before the unit is freed, and freeAudioUnit still needs the old id to end the watch on the
  // right device.
  currentUsingDeviceId_ = deviceId_;
  if (sampleRateListener_) {
    sampleRateListener_(currentUsingDeviceId_, 0);
    sampleRateListenerIsRegister_ = true;
  }
}

// Applies the settings in dependent order: device first, then the client format on both sides of
// the unit, the buffer size, and the render callback last. Returns 0 or the first status that was
// checked and failed, on which createAudioUnit drops the unit.
pa::OSStatus NqMacAudioPlayer::configAudioUnitProperty() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  // Called for its side effect: it fills outputUniqueId_ and deviceId_ if no device has been
  // chosen yet.
  getAudioDeviceId();
  MERVO_LOG_INFO("%s %s UniqueId:%s _deviceId:%d", kTag, kConfigAudioUnitProperty, outputUniqueId_.c_str(),
                 static_cast<int>(deviceId_));

  pa::OSStatus status = pa::AudioUnitSetProperty(audioUnit_, pa::kAudioOutputUnitProperty_CurrentDevice,
                                                 pa::kAudioUnitScope_Global, 0, &deviceId_, sizeof(deviceId_));
  if (checkSpeakStatus(status, "setProperty kAudioOutputUnitProperty_CurrentDevice")) return status;

  pa::AudioStreamBasicDescription device;
  pa::UInt32 size = kStreamFormatSize;
  const pa::AudioObjectPropertyAddress formatAddress{pa::kAudioDevicePropertyStreamFormat,
                                                     pa::kAudioDevicePropertyScopeOutput,
                                                     pa::kAudioObjectPropertyElementMain};
  // This asks the device itself, not the unit. The answer is used for the log and for the buffer
  // size below; the client format does not depend on it.
  status = pa::AudioObjectGetPropertyData(deviceId_, &formatAddress, 0, nullptr, &size, &device);
  if (checkSpeakStatus(status, "GetProperty asbd format")) return status;
  MERVO_LOG_INFO("%s player device sampleRate:%f channels:%d bitsPerChannel:%d", kTag, device.mSampleRate,
                 static_cast<int>(device.mChannelsPerFrame), static_cast<int>(device.mBitsPerChannel));

  // The client side is float whatever the device's own depth is: a format
  // derived from a 16-bit device would not be a valid float format.
  pa::AudioStreamBasicDescription format;
  // With 32-bit samples and two channels, a frame is 32 / 8 * 2 = 8 bytes. A packet of linear PCM
  // holds one frame, so it is 8 bytes too.
  format.mSampleRate = kClientSampleRate;
  format.mFormatID = pa::kAudioFormatLinearPCM;
  format.mFormatFlags = pa::kAudioFormatFlagIsFloat | pa::kAudioFormatFlagIsPacked;
  format.mBitsPerChannel = 32;
  format.mChannelsPerFrame = kClientChannels;
  format.mBytesPerFrame = (format.mBitsPerChannel / 8) * kClientChannels;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  format.mReserved = 0;
  asbdFormat_ = format;
  MERVO_LOG_INFO("%s we set asbd sampleRate:%f channels:%d bitsPerChannel:%d", kTag, asbdFormat_.mSampleRate,
                 static_cast<int>(asbdFormat_.mChannelsPerFrame), static_cast<int>(asbdFormat_.mBitsPerChannel));

  // On a HAL output unit, element 1 is the input side and its output scope is what the client
  // would read. Playback data goes through element 0, whose input scope gets the same format
  // further down.
  status = pa::AudioUnitSetProperty(audioUnit_, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, 1,
                                    &asbdFormat_, kStreamFormatSize);
  if (checkSpeakStatus(status, "SetProperty Output asbdFormat")) return status;
  // The get call takes the buffer size in and writes the actual size back through the same
  // variable, so size is set again before each read.
  size = kStreamFormatSize;
  // The status is not checked here, so a failed read-back does not stop the build. Whatever
  // asbdFormat_ holds afterwards is the format set on element 0.
  pa::AudioUnitGetProperty(audioUnit_, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, 1,
                           &asbdFormat_, &size);
  MERVO_LOG_INFO("%s  after set asbd. sampleRate:%f channels:%d bitsPerChannel:%d", kTag, asbdFormat_.mSampleRate,
                 static_cast<int>(asbdFormat_.mChannelsPerFrame), static_cast<int>(asbdFormat_.mBitsPerChannel));

  const int deviceRate = static_cast<int>(device.mSampleRate);
  MERVO_LOG_INFO("%s getAudioPlayer sampleRate: %d ", kTag, deviceRate);
  // Ten milliseconds at the device's own rate, by integer division: 48000 gives 480, 44100 gives
  // 441, 22050 gives 220. The unit converts between this and the 48000 Hz client side, so 441
  // device frames need 480 client frames.
  pa::UInt32 frames = static_cast<pa::UInt32>(deviceRate / 100);
  MERVO_LOG_INFO("%s SetProperty PreferredBufferSize: %d", kTag, static_cast<int>(frames));
  status = pa::AudioUnitSetProperty(audioUnit_, pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Input,
                                    0, &frames, sizeof(frames));
  if (checkSpeakStatus(status, "SetProperty BufferFrameSize")) return status;

  pa::UInt32 readFrames = 0;
  size = sizeof(readFrames);
  status = pa::AudioUnitGetProperty(audioUnit_, pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Input,
                                    0, &readFrames, &size);
  MERVO_LOG_INFO("[Mac] [AU] player GetProperty PreferredBufferSize: %d", static_cast<int>(readFrames));
  // The label carries the returned size in bytes, so a failure here normally reads "GetProperty
  // BufferFrameSize 4".
  if (checkSpeakStatus(status, formatLabel("GetProperty BufferFrameSize %d", static_cast<int>(size)))) return status;

  status = pa::AudioUnitSetProperty(audioUnit_, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, 0,
                                    &asbdFormat_, kStreamFormatSize);
  if (checkSpeakStatus(status, "Set input audioFormatPlay")) return status;
  size = kStreamFormatSize;
  status = pa::AudioUnitGetProperty(audioUnit_, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, 0,
                                    &asbdFormat_, &size);
  if (checkSpeakStatus(status, "Get Input audioFormatPlay")) return status;
  // What the I/O thread checks each cycle; the unit does not run here.
  clientSampleRate_.store(asbdFormat_.mSampleRate, std::memory_order_release);
  // The release stores pair with the acquire loads in playerRenderCallback, which checks these
  // copies instead of reading asbdFormat_ under the mutex.
  clientChannels_.store(asbdFormat_.mChannelsPerFrame, std::memory_order_release);

  // The unit keeps a raw pointer to this player as its context, so the unit must be disposed
  // before the player is destroyed; the destructor does that.
  pa::AURenderCallbackStruct callback;
  callback.inputProc = &NqMacAudioPlayer::playerRenderCallback;
  callback.inputProcRefCon = this;
  status = pa::AudioUnitSetProperty(audioUnit_, pa::kAudioUnitProperty_SetRenderCallback, pa::kAudioUnitScope_Global,
                                    0, &callback, sizeof(callback));
  if (checkSpeakStatus(status, "setProperty SetRenderCallback")) {
    disposeAudioUnitWithReason("dispose AudioUnit after set callback fail");
    return status;
  }
  return 0;
}

// Fills one cycle on the I/O thread. It clears the buffer, then calls the handler if the cycle has
// exactly 480 frames at 48000 Hz. Other cycles stay zeroed and are flagged as silence. It returns
// 0 in each case, so an unusable cycle does not surface as a render error.
pa::OSStatus NqMacAudioPlayer::playerRenderCallback(void* inRefCon, pa::AudioUnitRenderActionFlags* ioActionFlags,
                                                    const pa::AudioTimeStamp*, uint32_t, uint32_t inNumberFrames,
                                                    pa::AudioBufferList* ioData) {
  // mNumberBuffers is unsigned in the platform headers, so this test amounts to "no buffers".
  if (ioData == nullptr || ioData->mNumberBuffers <= 0 || ioData->mBuffers[0].mData == nullptr) {
    MERVO_LOG_INFO("!ioData || ioData.mNumberBuffers <= 0 || !ioData->mBuffers[0].mData");
    return 0;
  }
  auto* self = static_cast<NqMacAudioPlayer*>(inRefCon);
  // Whatever the handler leaves unwritten must not replay an older cycle.
  std::memset(ioData->mBuffers[0].mData, 0, ioData->mBuffers[0].mDataByteSize);
  const double rate = self->clientSampleRate_.load(std::memory_order_acquire);
  if (inNumberFrames == kCycleFrames && rate == static_cast<double>(kClientSampleRate)) {
    const uint32_t channels = self->clientChannels_.load(std::memory_order_acquire);
    // The handler runs inside Read, which is what keeps a handler replaced by setOutputBlock alive
    // until this call is over. With no handler set, the zeroed buffer is played.
    self->outputBlock_.Read([&](const OutputBlock* block) {
      if (block != nullptr && *block) (*block)(ioData, kCycleFrames, static_cast<uint32_t>(rate), channels);
    });
    return 0;
  }
  MERVO_LOG_INFO("Player inNumberFrames:%d  mSampleRate = %d", static_cast<int>(inNumberFrames),
                 static_cast<int>(rate));
  if (ioActionFlags != nullptr) *ioActionFlags |= pa::kAudioUnitRenderAction_OutputIsSilence;
  return 0;
}

// Ends the device watch, uninitialises the unit and disposes it. Without a unit it returns before
// calling the listener, so a repeated free does nothing.
void NqMacAudioPlayer::freeAudioUnit() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s freeAudioUnit in", kTag);
  if (audioUnit_ == nullptr) {
    MERVO_LOG_INFO("%s freeAudioUnit when no _audio unit ", kTag);
    return;
  }
  // Must run before currentUsingDeviceId_ is cleared, since the listener is told which device to
  // stop watching.
  if (sampleRateListener_) {
    sampleRateListener_(currentUsingDeviceId_, 1);
    sampleRateListenerIsRegister_ = false;
  }
  currentUsingDeviceId_ = 0;
  // The status is logged but does not stop the sequence: the unit is disposed even when
  // uninitialising fails.
  checkSpeakStatus(pa::AudioUnitUninitialize(audioUnit_), "AudioUnitUninitialize");
  disposeAudioUnitWithReason("freeAudioUnit");
  MERVO_LOG_INFO("%s freeAudioUnit out", kTag);
}

// Drops the unit and nulls audioUnit_ even if the dispose call reports an error. The reason serves
// both as log text and as the label of a failure line.
void NqMacAudioPlayer::disposeAudioUnitWithReason(const std::string& reason) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  const pa::OSStatus status = pa::AudioComponentInstanceDispose(audioUnit_);
  MERVO_LOG_INFO("%s %s %s", kTag, kDisposeAudioUnitWithReason, reason.c_str());
  checkSpeakStatus(status, reason);
  audioUnit_ = nullptr;
}

// Public start. It refuses a repeat through running_ and leaves the real work to
// startAudioPlayInner, which a rebuild also uses.
int NqMacAudioPlayer::startAudioPlay() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s deviceId:%s", kTag, kStartAudioPlay, outputUniqueId_.c_str());
  if (running_) {
    MERVO_LOG_INFO("%s start audio repeat", kTag);
    return kNqPlayerStartRepeatOrFailed;
  }
  // Set before the attempt and kept if it fails. A second call then returns
  // kNqPlayerStartRepeatOrFailed, and releaseDeviceAndRestart knows to start the new unit.
  running_ = true;
  const int result = startAudioPlayInner();
  // Checked after the start, and its code replaces the start result. On a muted device the unit
  // keeps running, so the caller still has to stop it.
  if (NqMacAudioDeviceUtil::getOutputDeviceMuteFlagByDeviceId(currentUsingDeviceId_)) {
    MERVO_LOG_WARN("%s %s deviceId:%s, be muted", kTag, kStartAudioPlay, outputUniqueId_.c_str());
    return kNqPlayerMuted;
  }
  return result;
}

// Starts with the announcement suppressed when the chosen device is the loopback's virtual one.
// The uid is asked for on each start because the loopback capture can be given another one.
int NqMacAudioPlayer::startAudioPlayInner() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  const std::string virtualUid = MacLoopbackAudioCapture::GetInstance()->getVirtualDeviceUid();
  return startAudioPlayInner(outputUniqueId_ != virtualUid);
}

int NqMacAudioPlayer::startAudioPlayInner(bool announce) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s in. deviceId:%s", kTag, kStartAudioPlayInner, outputUniqueId_.c_str());
  if (audioUnit_ == nullptr) {
    MERVO_LOG_ERROR("%s %s without create audio unit", kTag, kStartAudioPlayInner);
    return kNqPlayerStartNoUnit;
  }
  // Catches a listener installed after the unit was built, which createAudioUnit could not call.
  // The flag keeps a later start from registering it twice.
  if (sampleRateListener_ && !sampleRateListenerIsRegister_) {
    sampleRateListener_(currentUsingDeviceId_, 0);
    sampleRateListenerIsRegister_ = true;
  }
  if (checkSpeakStatus(pa::AudioOutputUnitStart(audioUnit_), "AudioOutputUnitStart")) {
    MERVO_LOG_INFO("%s %s out errror", kTag, kStartAudioPlayInner);
    return kNqPlayerStartRepeatOrFailed;
  }
  MERVO_LOG_INFO("%s %s out success %s %s", kTag, kStartAudioPlayInner, outputUniqueId_.c_str(),
                 lastNotifyDeviceUid_.c_str());
  // Announces a device when playout moves to it, not on each start. Starting on "spk", stopping
  // and starting again posts once.
  if (announce && outputUniqueId_ != lastNotifyDeviceUid_) postAudioActive();
  // Updated for the virtual device too, so going from "spk" to the virtual device and back
  // announces "spk" again.
  lastNotifyDeviceUid_ = outputUniqueId_;
  return 0;
}

// Clears running_ before stopping, so playout counts as no longer wanted even when the unit
// refuses to stop.
int NqMacAudioPlayer::stopAudioPlay() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s", kTag, kStopAudioPlay);
  if (running_) {
    running_ = false;
    return stopAudioPlayInner();
  }
  MERVO_LOG_INFO("%s %s repeat", kTag, kStopAudioPlay);
  return kNqPlayerStopFailed;
}

// Stops the unit and leaves running_ alone. releaseDeviceAndRestart relies on that to know whether
// it should start the new unit.
int NqMacAudioPlayer::stopAudioPlayInner() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s in", kTag, kStopAudioPlayInner);
  if (audioUnit_ == nullptr) {
    MERVO_LOG_ERROR("%s %s without create audio unit", kTag, kStopAudioPlayInner);
    return kNqPlayerStopFailed;
  }
  if (checkSpeakStatus(pa::AudioOutputUnitStop(audioUnit_), "AudioOutputUnitStop")) {
    MERVO_LOG_INFO("%s %s out error", kTag, kStopAudioPlayInner);
    return kNqPlayerStopFailed;
  }
  MERVO_LOG_INFO("%s %s out success", kTag, kStopAudioPlayInner);
  return 0;
}

// Returns the stored uid if there is one; otherwise it picks a device and stores both its uid and
// its id. The pick is kept from then on, so a later change of the system default does not move the
// player by itself.
std::string NqMacAudioPlayer::getAudioDeviceId() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (!outputUniqueId_.empty()) return outputUniqueId_;
  NqAudioDeviceRecord record = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
  // A default output with unknown, DisplayPort or virtual transport is passed over for one chosen
  // from the full device list. If that yields nothing, the empty record gives an empty uid and id
  // 0, and the next call tries again.
  const uint32_t transport = record.value(kDeviceTransport, 0u);
  if (transport == pa::kAudioDeviceTransportTypeUnknown || transport == pa::kAudioDeviceTransportTypeDisplayPort ||
      transport == pa::kAudioDeviceTransportTypeVirtual) {
    std::optional<NqAudioDeviceRecord> preferred =
        NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(NqMacAudioDeviceUtil::getAllOutputAudioDevices());
    record = preferred ? *preferred : NqAudioDeviceRecord::object();
    MERVO_LOG_INFO("%s getAudioDeviceId is TypeVirtual %d", kTag, static_cast<int>(transport));
  }
  outputUniqueId_ = record.value(kDevicePIdKey, std::string());
  deviceId_ = record.value(kDeviceIIdKey, 0u);
  MERVO_LOG_INFO("%s getAudioDeviceId %s %d", kTag, outputUniqueId_.c_str(), static_cast<int>(deviceId_));
  return outputUniqueId_;
}

// Switches to a listed output device and rebuilds the unit at once. An empty, unchanged or
// unlisted uid returns early and leaves the current unit as it is.
void NqMacAudioPlayer::setAudioDeviceId(const std::string& uid) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s setAudioDeviceId in %s ", kTag, uid.c_str());
  if (uid.empty()) {
    MERVO_LOG_ERROR("%s setAudioDeviceId: nil", kTag);
    return;
  }
  if (uid == outputUniqueId_) {
    MERVO_LOG_INFO("%s setAudioDeviceId the same Id out ", kTag);
    return;
  }
  for (const NqAudioDeviceRecord& record : NqMacAudioDeviceUtil::getAllOutputAudioDevices()) {
    if (record.value(kDevicePIdKey, std::string()) != uid) continue;
    // Both fields are set before the rebuild, because getAudioDeviceId inside it returns at once
    // for a non-empty uid and will not look the id up.
    deviceId_ = record.value(kDeviceIIdKey, 0u);
    outputUniqueId_ = uid;
    releaseDeviceAndRestart();
    MERVO_LOG_INFO("%s setAudioDeviceId out", kTag);
    return;
  }
  MERVO_LOG_INFO("%s setAudioDeviceId out not mate", kTag);
}

// Takes no lock, so it does not wait for a rebuild in progress; during one it can return the 0
// that freeAudioUnit stores.
uint32_t NqMacAudioPlayer::getUsingUintAudioDeviceId() { return currentUsingDeviceId_.load(); }

// Replaces the unit under one hold of stateMutex_, so other control calls see either the old state
// or the finished one. running_ does not change along the way and decides whether the new unit is
// started.
void NqMacAudioPlayer::releaseDeviceAndRestart() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s releaseDeviceAndRestart IN", kTag);
  if (running_) stopAudioPlayInner();
  freeAudioUnit();
  getAudioDeviceId();
  createAudioUnit();
  if (running_) startAudioPlayInner();
  MERVO_LOG_INFO("%s releaseDeviceAndRestart OUT", kTag);
}

// Handles a device that comes back under the same uid with a new id, for instance after being
// unplugged and plugged in again. If the uid is not listed at the moment, nothing changes.
void NqMacAudioPlayer::checkDeviceIdChange() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (outputUniqueId_.empty()) return;
  for (const NqAudioDeviceRecord& record : NqMacAudioDeviceUtil::getAllOutputAudioDevices()) {
    if (record.value(kDevicePIdKey, std::string()) != outputUniqueId_) continue;
    const uint32_t newId = record.value(kDeviceIIdKey, 0u);
    if (newId != currentUsingDeviceId_) {
      MERVO_LOG_WARN("%s %s device id change from %d to %d, we restart capture", kTag, outputUniqueId_.c_str(),
                     static_cast<int>(deviceId_), static_cast<int>(newId));
      // The id has to be stored here, since the rebuild keeps the known uid and does not look the
      // id up again.
      deviceId_ = newId;
      releaseDeviceAndRestart();
    }
    return;
  }
}

bool NqMacAudioPlayer::running() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return running_;
}

// Changes the flag alone and touches no unit. Setting it to true makes the next rebuild start
// playout.
void NqMacAudioPlayer::setRunning(bool running) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  running_ = running;
}

// Copies the handler while inside Read, so the returned copy stays valid after the slot is given
// another one.
NqMacAudioPlayer::OutputBlock NqMacAudioPlayer::outputBlock() {
  OutputBlock copy;
  outputBlock_.Read([&](const OutputBlock* block) {
    if (block != nullptr) copy = *block;
  });
  return copy;
}

// An empty function is stored as a null slot, which the render callback plays as silence.
// stateMutex_ is not taken, so a handler can be swapped while a control call is busy.
void NqMacAudioPlayer::setOutputBlock(OutputBlock block) {
  outputBlock_.Set(block ? std::make_unique<OutputBlock>(std::move(block)) : nullptr);
}

NqMacAudioPlayer::SampleRateListener NqMacAudioPlayer::sampleRateListener() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return sampleRateListener_;
}

// Stores the listener without calling it. It is first called by the next start or rebuild, and a
// start skips it if the registered flag is already set.
void NqMacAudioPlayer::setSampleRateListener(SampleRateListener listener) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  sampleRateListener_ = std::move(listener);
}

bool NqMacAudioPlayer::sampleRateListenerIsRegister() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return sampleRateListenerIsRegister_;
}

void NqMacAudioPlayer::setSampleRateListenerIsRegister(bool registered) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  sampleRateListenerIsRegister_ = registered;
}

pa::AudioStreamBasicDescription NqMacAudioPlayer::asbdFormat() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return asbdFormat_;
}

// Called from startAudioPlayInner with stateMutex_ held, once the unit has started.
void NqMacAudioPlayer::postAudioActive() {
  platform::foundation::NotificationCenter::defaultCenter().post(
      kMervoMacAudioActiveNotification, nlohmann::json{{"audio_type", 1}, {"deviceId", outputUniqueId_}});
}

}  // namespace mervo
