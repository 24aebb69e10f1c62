/*
 * Captures microphone input through a HAL output unit and passes it on as 16-bit PCM, with control
 * calls on one side and the unit's I/O thread on the other. Control calls serialise on
 * stateMutex_: a device is selected, the unit is built and configured for it, then started, and a
 * device change repeats that sequence. Each input cycle goes from inputCallback to onInput, which
 * renders, converts and calls the data block under ioMutex_. Locks nest in one direction,
 * stateMutex_ before ioMutex_ or device_volume_mutex_, and ioMutex_ before device_volume_mutex_.
 * The I/O path must stay off stateMutex_, because a stop holding it may be waiting for the current
 * cycle.
 */
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"

#include "mervo/modules/media_source/mac/process_instance.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"
#include "platform/audio/audio_hardware.h"
#include "platform/foundation/notification_center.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace mervo {

namespace pa = platform::audio;

namespace {

constexpr const char* kAudioCaptureTag = "[Mac] [AU] capture";
constexpr const char* kStartAudioCapture = "-[NqMacAudioCapture startAudioCapture]";
constexpr const char* kStopAudioCapture = "-[NqMacAudioCapture stopAudioCapture]";
constexpr const char* kStartAudioCaptureInner = "-[NqMacAudioCapture startAudioCaptureInner]";
constexpr const char* kStopAudioCaptureInner = "-[NqMacAudioCapture stopAudioCaptureInner]";
constexpr const char* kCaptureConfigAudioUnitProperty = "-[NqMacAudioCapture configAudioUnitProperty]";
constexpr const char* kReleaseDeviceAndRestart = "-[NqMacAudioCapture releaseDeviceAndRestart]";
constexpr const char* kCheckDeviceIdChange = "-[NqMacAudioCapture checkDeviceIdChange]";
constexpr const char* kSetCaptureVolumeFromSystemApi = "-[NqMacAudioCapture setCaptureVolumeFromSystemApi]";

// A HAL output unit numbers its two sides as elements: 1 carries data from the device's input, 0
// carries data to its output. Captured audio is read on the output scope of element 1, the side
// facing the application.
constexpr pa::UInt32 kCaptureInputBus = 1;
constexpr pa::UInt32 kCaptureOutputBus = 0;
constexpr pa::UInt32 kCaptureStreamFormatSize = sizeof(pa::AudioStreamBasicDescription);

// Changes only the ASCII letters a to z, independent of locale, so the bytes of multi-byte UTF-8
// characters in a device name pass through untouched.
std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The format must hold exactly one %d. Text beyond 63 characters is cut off by snprintf, which
// still terminates it; "GetProperty buffer frameSize %d" with 4 gives "GetProperty buffer
// frameSize 4".
std::string formatLabel(const char* format, pa::UInt32 value) {
  char label[64];
  std::snprintf(label, sizeof(label), format, static_cast<int>(value));
  return label;
}

}  // namespace

std::shared_ptr<NqMacAudioCapture> NqMacAudioCapture::sharedInstance() {
  // The lambda sits inside a member function so that it can reach the private constructor, which
  // std::make_shared could not.
  return ProcessInstance<NqMacAudioCapture>::get([] { return new NqMacAudioCapture(); });
}

// A caller that still holds the shared_ptr keeps its object, and the unit in it, alive past this
// call; the destructor runs when the last holder lets go.
void NqMacAudioCapture::destroySharedIntance() { ProcessInstance<NqMacAudioCapture>::release(); }

// A failed build does not throw. It leaves audioUnit_ null, and the next start reports that as
// kNqCaptureNoUnit.
NqMacAudioCapture::NqMacAudioCapture() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  createAudioUnit();
}

NqMacAudioCapture::~NqMacAudioCapture() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  // Stopping and freeing lock stateMutex_ again on this thread, which works only because the mutex
  // is recursive. The unit must be gone before the members are destroyed, since its callback holds
  // a raw pointer to this object.
  if (running_) stopAudioCapture();
  freeAudioUnit();
}

bool NqMacAudioCapture::checkCaptureStatus(pa::OSStatus status, const std::string& label) {
  if (status == 0) return false;
  const std::string chars = pa::fourCharText(static_cast<pa::UInt32>(status));
  // Many Core Audio errors are four-character codes, so the readable text is logged where there is
  // one and the decimal number otherwise.
  if (!chars.empty()) {
    MERVO_LOG_ERROR("%s checkCaptureStatus %s: %s", kAudioCaptureTag, label.c_str(), chars.c_str());
  } else {
    MERVO_LOG_ERROR("%s checkCaptureStatus %s: %d", kAudioCaptureTag, label.c_str(), static_cast<int>(status));
  }
  return true;
}

// Copies the block before calling it, so a block that replaces itself through setAudioErrorBlock
// does not destroy the function being run. The inner scope releases only this function's own hold
// on the lock: callers such as startAudioCapture still own stateMutex_ while the block runs.
void NqMacAudioCapture::preOnErrorCode(int code, const std::string& description) {
  AudioErrorBlock block;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    block = audioErrorBlock_;
  }
  if (block) block(code, description);
}

std::string NqMacAudioCapture::getAudioDeviceId() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  // A selection counts only when both the uid and the numeric id are present. Callers that fill in
  // both beforehand, as setAudioDeviceId does, therefore keep their choice; otherwise the default
  // is looked up again.
  if (!inputUniqueId_.empty() && deviceId_ != 0) return inputUniqueId_;
  NqAudioDeviceRecord record = NqMacAudioDeviceUtil::getDefaultUsingInputDevice();
  const uint32_t transport = recordNumber(record, kDeviceTransport);
  // A default input with one of these transports is not taken as it stands. The preferred device
  // from the full input list replaces it, and if there is none the record becomes empty instead of
  // going back to the default.
  if (transport == pa::kAudioDeviceTransportTypeUnknown || transport == pa::kAudioDeviceTransportTypeDisplayPort ||
      transport == pa::kAudioDeviceTransportTypeVirtual || transport == pa::kAudioDeviceTransportTypeAggregate) {
    std::optional<NqAudioDeviceRecord> preferred =
        NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(NqMacAudioDeviceUtil::getAllInputAudioDevices());
    record = preferred ? *preferred : NqAudioDeviceRecord();
  }
  inputUniqueId_ = recordText(record, kDevicePIdKey);
  deviceId_ = recordNumber(record, kDeviceIIdKey);
  MERVO_LOG_INFO("%s getAudioDeviceId, _inputUniqueId is empty, we get default: %s %d", kAudioCaptureTag, inputUniqueId_.c_str(),
                 static_cast<int>(deviceId_));
  transportType_ = recordNumber(record, kDeviceTransport);
  deviceName_ = upperCase(recordText(record, kDeviceNameKey));
  return inputUniqueId_;
}

// Reads 0 once freeAudioUnit has released a unit, until createAudioUnit records the next device.
uint32_t NqMacAudioCapture::getUsingUintAudioDeviceId() { return currentUsingDeviceId_.load(); }

// Returns the cached level without asking the device, and takes only device_volume_mutex_, so
// onInput can call it during a cycle. The value changes only when setCaptureVolumeFromSystemApi
// runs.
uint32_t NqMacAudioCapture::getUsingAudioDeviceCaptureVolume() {
  std::lock_guard<std::mutex> lock(device_volume_mutex_);
  return static_cast<uint32_t>(volume_);
}

void NqMacAudioCapture::setCaptureVolumeFromSystemApi() {
  std::lock_guard<std::recursive_mutex> state(stateMutex_);
  std::lock_guard<std::mutex> lock(device_volume_mutex_);
  const float scalar = NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(currentUsingDeviceId_);
  // An unreadable volume keeps the last level: 255 times the failure value
  // is no level at all.
  if (scalar == NqMacAudioDeviceUtil::kVolumeReadFailed) return;
  // Maps the device's scalar to 0-255 with rounding: 0.5 gives 127.5 and becomes 128, 1.0 gives
  // 255.
  const int level = static_cast<int>(std::lround(static_cast<double>(scalar) * kLevelScale));
  if (level == volume_) return;
  // Only level changes get this far, and one in four is logged: those at counts 0, 4, 8 and so on.
  if (logCount_ % 4 == 0) {
    MERVO_LOG_INFO("%s volume:%d device:%s", kSetCaptureVolumeFromSystemApi, level, currentUsingDeviceUid_.c_str());
  }
  // Wraps to 0 at the largest value, since signed overflow is undefined. That maximum leaves
  // remainder 3 when divided by 4, so the one-in-four rhythm carries on unbroken.
  logCount_ = logCount_ == std::numeric_limits<int64_t>::max() ? 0 : logCount_ + 1;
  volume_ = level;
}

// Finds the HAL component, makes an instance, initialises it, configures it and initialises it
// again with the final settings. The unit is left stopped; starting it is up to
// startAudioCaptureInner.
void NqMacAudioCapture::createAudioUnit() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s createAudioUnit in", kAudioCaptureTag);
  {
    std::lock_guard<std::mutex> volumeLock(device_volume_mutex_);
    // The count restarts with each unit, so the first level change on a new unit is logged.
    logCount_ = 0;
  }
  pa::AudioComponentDescription description;
  description.componentType = pa::kAudioUnitType_Output;
  description.componentSubType = pa::kAudioUnitSubType_HALOutput;
  description.componentManufacturer = pa::kAudioUnitManufacturer_Apple;
  pa::AudioComponent component = pa::AudioComponentFindNext(nullptr, &description);
  if (component == nullptr) {
    MERVO_LOG_ERROR("%s findNext inputComponent is null", kAudioCaptureTag);
    return;
  }
  pa::AudioComponentInstance unit = nullptr;
  const pa::OSStatus created = pa::AudioComponentInstanceNew(component, &unit);
  // Stored before the status is checked because disposeAudioUnitWithReason works on audioUnit_ and
  // resets it to null.
  audioUnit_.store(unit);
  if (checkCaptureStatus(created, "createAudioUnit")) {
    disposeAudioUnitWithReason("dispose AudioUnit after create fail");
    return;
  }
  if (checkCaptureStatus(pa::AudioUnitInitialize(audioUnit_.load()), "audioUnit initialize one")) {
    MERVO_LOG_ERROR("%s AudioUnitInitialize failed. we should freeAudioUnit one", kAudioCaptureTag);
    freeAudioUnit();
  }
  if (configAudioUnitProperty() != 0) {
    disposeAudioUnitWithReason("dispose AudioUnit after set property fail");
    return;
  }
  if (checkCaptureStatus(pa::AudioUnitInitialize(audioUnit_.load()), "audioUnit initialize two")) {
    MERVO_LOG_ERROR("%s AudioUnitInitialize failed. we should freeAudioUnit two", kAudioCaptureTag);
    freeAudioUnit();
  } else {
    MERVO_LOG_INFO("%s createAudioUnit OUT", kAudioCaptureTag);
  }
  // deviceId_ and inputUniqueId_ hold the selection, while the currentUsing pair records the
  // device this unit was built for. The pair has to be set first, because the volume read and the
  // listener call below use it.
  currentUsingDeviceId_ = deviceId_;
  currentUsingDeviceUid_ = inputUniqueId_;
  setCaptureVolumeFromSystemApi();
  // No listener can be set yet while the constructor runs, so a listener added later hears about
  // the first device from startAudioCaptureInner instead.
  if (sampleRateListener_) {
    callSampleRateListener(currentUsingDeviceId_, false);
    sampleRateListenerIsRegister_ = true;
  }
}

// Applies the settings one after another and returns the first failing status, or 0 when all were
// accepted. After a failure the unit is only partly configured, and createAudioUnit disposes of
// it.
pa::OSStatus NqMacAudioCapture::configAudioUnitProperty() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  // Called for its side effect: it makes sure deviceId_ and inputUniqueId_ are filled in before
  // they are used below.
  getAudioDeviceId();
  MERVO_LOG_INFO("%s %s get capture dev uniqueId:%s _deviceId:%d", kAudioCaptureTag, kCaptureConfigAudioUnitProperty,
                 inputUniqueId_.c_str(), static_cast<int>(deviceId_));
  pa::AudioUnit unit = audioUnit_.load();

  pa::AudioStreamBasicDescription device;
  pa::UInt32 size = kCaptureStreamFormatSize;
  const pa::AudioObjectPropertyAddress formatAddress{pa::kAudioDevicePropertyStreamFormat,
                                                     pa::kAudioDevicePropertyScopeInput,
                                                     pa::kAudioObjectPropertyElementMain};
  // Asks the device itself, not the unit, because the unit is bound to this device only at the end
  // of this function.
  pa::OSStatus status = pa::AudioObjectGetPropertyData(deviceId_, &formatAddress, 0, nullptr, &size, &device);
  if (checkCaptureStatus(status, "GetProperty asbd format")) return status;
  MERVO_LOG_INFO("%s capture device sampleRate:%f channels:%d bitsPerChannel:%d", kAudioCaptureTag, device.mSampleRate,
                 static_cast<int>(device.mChannelsPerFrame), static_cast<int>(device.mBitsPerChannel));

  deviceSampleRate_ = static_cast<int>(device.mSampleRate);
  pa::AudioStreamBasicDescription format;
  // The client format keeps the device's own rate because a HAL output unit does not resample its
  // input.
  format.mSampleRate = device.mSampleRate;
  format.mFormatID = pa::kAudioFormatLinearPCM;
  format.mFormatFlags = pa::kAudioFormatFlagIsFloat | pa::kAudioFormatFlagIsPacked;
  // Devices with more channels than kMaxChannels are cut to two; a 4-channel device is captured as
  // stereo and a mono one stays mono.
  format.mChannelsPerFrame = device.mChannelsPerFrame > kMaxChannels ? kMaxChannels : device.mChannelsPerFrame;
  format.mBitsPerChannel = device.mBitsPerChannel;
  // Counts the kept channels, not the device's: 32 bits and 2 channels give 4 * 2 = 8 bytes per
  // frame. With one frame per packet, bytes per packet is the same number.
  format.mBytesPerFrame = (device.mBitsPerChannel / 8) * format.mChannelsPerFrame;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  format.mReserved = 0;
  {
    // onInput reads the format on the I/O thread, so the whole struct is replaced under ioMutex_
    // and a cycle never sees it half written.
    std::lock_guard<std::mutex> io(ioMutex_);
    asbdFormat_ = format;
  }
  MERVO_LOG_INFO("%s device sampleRate:%d , we set asbd sampleRate:%f channels:%d bitsPerChannel:%d", kAudioCaptureTag,
                 deviceSampleRate_, format.mSampleRate, static_cast<int>(format.mChannelsPerFrame),
                 static_cast<int>(format.mBitsPerChannel));

  status = pa::AudioUnitSetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, kCaptureInputBus,
                                    &format, kCaptureStreamFormatSize);
  if (checkCaptureStatus(status, "SetProperty asbd format")) return status;
  size = kCaptureStreamFormatSize;
  // Reads back what the unit accepted. From here on this applied format, not the requested one,
  // drives the buffer size below and the byte counts in onInput.
  status = pa::AudioUnitGetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, kCaptureInputBus,
                                    &format, &size);
  if (checkCaptureStatus(status, "GetProperty asbd format")) return status;
  {
    std::lock_guard<std::mutex> io(ioMutex_);
    asbdFormat_ = format;
  }
  MERVO_LOG_INFO("%s  after set asbd. sampleRate:%f channels:%d bitsPerChannel:%d", kAudioCaptureTag, format.mSampleRate,
                 static_cast<int>(format.mChannelsPerFrame), static_cast<int>(format.mBitsPerChannel));

  // 48000 Hz gives 480 frames and 44100 Hz gives 441. A fractional result is truncated, so 22050
  // Hz asks for 220 frames instead of 220.5.
  const double preferred = format.mSampleRate * kBufferMilliseconds / 1000;
  pa::UInt32 frames = static_cast<pa::UInt32>(preferred);
  MERVO_LOG_INFO("%s preferredBufferSize: %f %d", kAudioCaptureTag, preferred, static_cast<int>(frames));
  // Asked of the unit, which hands it to the device it binds below.
  status = pa::AudioUnitSetProperty(unit, pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Global, 0,
                                    &frames, sizeof(frames));
  if (checkCaptureStatus(status, "SetProperty buffer frameSize")) return status;
  size = sizeof(frames);
  status = pa::AudioUnitGetProperty(unit, pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Global, 0,
                                    &frames, &size);
  if (checkCaptureStatus(status, formatLabel("GetProperty buffer frameSize %d", size))) return status;
  MERVO_LOG_INFO("%s after set preferredBufferSize: %d", kAudioCaptureTag, static_cast<int>(frames));

  status = pa::AudioUnitSetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, kCaptureOutputBus,
                                    &format, kCaptureStreamFormatSize);
  if (checkCaptureStatus(status, "SetProperty audioFormatPlay")) return status;
  pa::AudioStreamBasicDescription playFormat;
  size = kCaptureStreamFormatSize;
  status = pa::AudioUnitGetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, kCaptureOutputBus,
                                    &playFormat, &size);
  if (checkCaptureStatus(status, formatLabel("SetProperty size %d", size))) return status;

  pa::AURenderCallbackStruct callback;
  callback.inputProc = &NqMacAudioCapture::inputCallback;
  // The unit keeps this raw pointer for as long as it exists, so the object must outlive the unit;
  // the destructor frees the unit for that reason.
  callback.inputProcRefCon = this;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_SetInputCallback, pa::kAudioUnitScope_Global,
                                    kCaptureInputBus, &callback, sizeof(callback));
  if (checkCaptureStatus(status, "setProperty captureCallback")) return status;

  // A HAL output unit starts out with output enabled and input disabled. Both switches are flipped
  // here so that it only captures.
  pa::UInt32 enable = 1;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_EnableIO, pa::kAudioUnitScope_Input, kCaptureInputBus,
                                    &enable, sizeof(enable));
  if (checkCaptureStatus(status, "setProperty kAudioOutputUnitProperty_EnableIO kAudioUnitScope_Input")) return status;
  enable = 0;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_EnableIO, pa::kAudioUnitScope_Output,
                                    kCaptureOutputBus, &enable, sizeof(enable));
  if (checkCaptureStatus(status, "setProperty kAudioOutputUnitProperty_EnableIO kAudioUnitScope_Output"))
    return status;

  // The device is bound after input is enabled and output disabled. Bound earlier, the unit would
  // still be set up for playback, and an input-only device could be refused.
  pa::AudioDeviceID device_id = deviceId_;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_CurrentDevice, pa::kAudioUnitScope_Global, 0,
                                    &device_id, sizeof(device_id));
  if (checkCaptureStatus(status, "setProperty kAudioOutputUnitProperty_CurrentDevice")) return status;
  return 0;
}

void NqMacAudioCapture::freeAudioUnit() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s freeAudioUnit in", kAudioCaptureTag);
  // With no unit there is nothing to release, so a second call in a row does no harm; the
  // destructor relies on this after a failed build.
  if (audioUnit_.load() == nullptr) {
    MERVO_LOG_INFO("%s free without audioUnit", kAudioCaptureTag);
    return;
  }
  // The listener must be told before currentUsingDeviceId_ is cleared, or it would be asked to let
  // go of device 0 in place of the real one.
  if (sampleRateListener_) {
    callSampleRateListener(currentUsingDeviceId_, true);
    sampleRateListenerIsRegister_ = false;
  }
  currentUsingDeviceId_ = 0;
  // A failure here is only logged, and the unit is disposed of regardless.
  checkCaptureStatus(pa::AudioUnitUninitialize(audioUnit_.load()), "AudioUnitUninitialize");
  disposeAudioUnitWithReason("freeAudioUnit");
  MERVO_LOG_INFO("%s freeAudioUnit out", kAudioCaptureTag);
}

void NqMacAudioCapture::disposeAudioUnitWithReason(const std::string& reason) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  // Disposing stops the unit first, so no cycle reads it afterwards.
  const pa::OSStatus status = pa::AudioComponentInstanceDispose(audioUnit_.load());
  MERVO_LOG_INFO("%s %s", kAudioCaptureTag, reason.c_str());
  checkCaptureStatus(status, reason);
  // Null is the mark for "no unit" that the start, stop and free functions and onInput all test.
  audioUnit_.store(nullptr);
}

int NqMacAudioCapture::startAudioCapture() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s deviceId:%s", kAudioCaptureTag, kStartAudioCapture, currentUsingDeviceUid_.c_str());
  // Done before the repeat check, so calling start again on a running capture also lifts a mute
  // that was set on the device in the meantime.
  if (NqMacAudioDeviceUtil::getInputDeviceMuteFlagByDeviceId(currentUsingDeviceId_)) {
    NqMacAudioDeviceUtil::setInputDeviceMuteFlagByDeviceId(false, currentUsingDeviceId_);
  }
  if (running_) {
    MERVO_LOG_INFO("%s %s start repeat", kAudioCaptureTag, kStartAudioCapture);
    return kNqCaptureRepeatOrNotRunning;
  }
  // running_ records that capture is wanted, and it stays true when the inner start fails. Another
  // startAudioCapture then returns kNqCaptureRepeatOrNotRunning until a stop, while
  // releaseDeviceAndRestart will try to start again on a new unit.
  running_ = true;
  const int result = startAudioCaptureInner();
  if (result != 0) preOnErrorCode(result, "startAudioCapture failed");
  return result;
}

// Starts the unit without looking at or changing running_, so that releaseDeviceAndRestart can use
// it while running_ is already true.
int NqMacAudioCapture::startAudioCaptureInner() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s in", kAudioCaptureTag, kStartAudioCaptureInner);
  pa::AudioUnit unit = audioUnit_.load();
  if (unit == nullptr) {
    MERVO_LOG_ERROR("%s %s without create audio unit", kAudioCaptureTag, kStartAudioCaptureInner);
    return kNqCaptureNoUnit;
  }
  // Covers a listener that was set after the unit was built; the flag keeps later starts on the
  // same unit from announcing the device twice.
  if (sampleRateListener_ && !sampleRateListenerIsRegister_) {
    callSampleRateListener(currentUsingDeviceId_, false);
    sampleRateListenerIsRegister_ = true;
  }
  // Arrives through the error block ahead of each start attempt that has a unit, restarts
  // included, so a block must tell this code apart from real failures.
  preOnErrorCode(kNqCaptureStartNotice, "startAudioCapture start with " + deviceName_);
  if (checkCaptureStatus(pa::AudioOutputUnitStart(unit), "AudioOutputUnitStart")) {
    MERVO_LOG_INFO("%s %s out error", kAudioCaptureTag, kStartAudioCaptureInner);
    return kNqCaptureStartFailed;
  }
  MERVO_LOG_INFO("%s %s out success", kAudioCaptureTag, kStartAudioCaptureInner);
  postAudioActive();
  return 0;
}

int NqMacAudioCapture::stopAudioCapture() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s", kAudioCaptureTag, kStopAudioCapture);
  if (!running_) {
    MERVO_LOG_INFO("%s %s when not running", kAudioCaptureTag, kStopAudioCapture);
    return kNqCaptureRepeatOrNotRunning;
  }
  // Cleared before the unit is stopped and not restored on failure, so a later startAudioCapture
  // is accepted whatever the inner stop returns.
  running_ = false;
  const int result = stopAudioCaptureInner();
  if (result != 0) preOnErrorCode(result, "stopAudioCaptureInner failed");
  return result;
}

// Leaves running_ alone, which lets a restart pause the unit without forgetting that capture is
// wanted. A missing unit gives kNqCaptureStopFailed here, whereas the inner start reports
// kNqCaptureNoUnit.
int NqMacAudioCapture::stopAudioCaptureInner() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s %s in", kAudioCaptureTag, kStopAudioCaptureInner);
  pa::AudioUnit unit = audioUnit_.load();
  if (unit == nullptr) {
    MERVO_LOG_ERROR("%s %s without audio unit", kAudioCaptureTag, kStopAudioCaptureInner);
    return kNqCaptureStopFailed;
  }
  if (checkCaptureStatus(pa::AudioOutputUnitStop(unit), "AudioOutputUnitStop")) {
    MERVO_LOG_INFO("%s %s out error", kAudioCaptureTag, kStopAudioCaptureInner);
    return kNqCaptureStopFailed;
  }
  MERVO_LOG_INFO("%s %s out", kAudioCaptureTag, kStopAudioCaptureInner);
  return 0;
}

// Swaps the unit for one bound to the selected device. It goes through the inner start and stop so
// that running_ survives and decides at the end whether the new unit starts. Failures go to the
// error block, since nothing is returned.
void NqMacAudioCapture::releaseDeviceAndRestart() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s releaseDeviceAndRestart in", kAudioCaptureTag);
  if (running_) {
    const int stopped = stopAudioCaptureInner();
    if (stopped != 0) preOnErrorCode(stopped, "stopAudioCaptureInner failed");
  }
  freeAudioUnit();
  // Keeps a selection the caller has just stored and picks a default only if there is none.
  getAudioDeviceId();
  createAudioUnit();
  if (running_) {
    MERVO_LOG_INFO("%s %s startAudioCapture %s %d", kAudioCaptureTag, kReleaseDeviceAndRestart, currentUsingDeviceUid_.c_str(),
                   static_cast<int>(currentUsingDeviceId_));
    const int started = startAudioCaptureInner();
    if (started != 0) preOnErrorCode(started, "startAudioCaptureInner failed");
  } else {
    MERVO_LOG_INFO("%s %s when not running", kAudioCaptureTag, kReleaseDeviceAndRestart);
  }
  MERVO_LOG_INFO("%s releaseDeviceAndRestart out", kAudioCaptureTag);
}

// Handles a device that returns under the same uid with a new numeric id, for example after being
// plugged in again. If the unit was built for id 50 and the list now shows 73 for that uid, 73 is
// stored and the unit rebuilt. A uid missing from the list changes nothing.
void NqMacAudioCapture::checkDeviceIdChange() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (inputUniqueId_.empty()) return;
  for (const NqAudioDeviceRecord& record : NqMacAudioDeviceUtil::getAllInputAudioDevices()) {
    if (recordText(record, kDevicePIdKey) != inputUniqueId_) continue;
    const uint32_t id = recordNumber(record, kDeviceIIdKey);
    if (id != currentUsingDeviceId_) {
      MERVO_LOG_WARN("%s %s device id change from %d to %d, we restart capture", kAudioCaptureTag, inputUniqueId_.c_str(),
                     static_cast<int>(deviceId_), static_cast<int>(id));
      // Must be stored before the restart, because getAudioDeviceId keeps any non-zero id it finds
      // and would bind the old one again.
      deviceId_ = id;
      releaseDeviceAndRestart();
    }
    return;
  }
}

void NqMacAudioCapture::setAudioDeviceId(const std::string& uid) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  MERVO_LOG_INFO("%s setAudioDeviceId IN: %s", kAudioCaptureTag, uid.c_str());
  if (uid.empty()) {
    MERVO_LOG_ERROR("%s setAudioDeviceId: nil", kAudioCaptureTag);
    return;
  }
  // Compares with the device the unit was built for, so asking for the current one again does not
  // interrupt capture.
  if (uid == currentUsingDeviceUid_) {
    MERVO_LOG_INFO("%s setAudioDeviceId OUT same Id", kAudioCaptureTag);
    return;
  }
  for (const NqAudioDeviceRecord& record : NqMacAudioDeviceUtil::getAllInputAudioDevices()) {
    if (recordText(record, kDevicePIdKey) != uid) continue;
    // The four fields are set together because getAudioDeviceId returns early once uid and id are
    // present and would not refresh the transport type or the name.
    deviceId_ = recordNumber(record, kDeviceIIdKey);
    inputUniqueId_ = uid;
    transportType_ = recordNumber(record, kDeviceTransport);
    deviceName_ = upperCase(recordText(record, kDeviceNameKey));
    releaseDeviceAndRestart();
    MERVO_LOG_INFO("%s setAudioDeviceId OUT", kAudioCaptureTag);
    return;
  }
  // No listed input has this uid; the earlier selection and its unit stay in use.
  MERVO_LOG_INFO("%s setAudioDeviceId OUT Id:%s not mate", kAudioCaptureTag, uid.c_str());
}

void NqMacAudioCapture::postAudioActive() {
  platform::foundation::NotificationCenter::defaultCenter().post(
      kMervoMacAudioActiveNotification, nlohmann::json{{"audio_type", 0}, {"deviceId", currentUsingDeviceUid_}});
}

void NqMacAudioCapture::callSampleRateListener(uint32_t deviceId, bool remove) {
  // Calls a copy, so a listener that replaces itself through setSampleRateListener does not
  // destroy the function being run.
  SampleRateListener listener = sampleRateListener_;
  if (listener) listener(deviceId, remove);
}

pa::OSStatus NqMacAudioCapture::inputCallback(void* inRefCon, pa::AudioUnitRenderActionFlags* ioActionFlags,
                                              const pa::AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                              uint32_t inNumberFrames, pa::AudioBufferList*) {
  // Gets back the object stored as inputProcRefCon. Render failures are logged in onInput and not
  // passed to the unit, which receives 0 for every cycle.
  static_cast<NqMacAudioCapture*>(inRefCon)->onInput(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames);
  return 0;
}

void NqMacAudioCapture::onInput(pa::AudioUnitRenderActionFlags* ioActionFlags, const pa::AudioTimeStamp* inTimeStamp,
                                uint32_t inBusNumber, uint32_t inNumberFrames) {
  // Held for the whole cycle, so neither the format nor the data block can change between
  // rendering and delivery.
  std::lock_guard<std::mutex> io(ioMutex_);
  pa::AudioUnit unit = audioUnit_.load();
  // 480 frames of 8 bytes ask for 3840 bytes. The result is 0 when the cycle has no frames or the
  // format has no frame size yet, and the cycle is then skipped.
  const uint32_t bufferSize = inNumberFrames * asbdFormat_.mBytesPerFrame;
  if (bufferSize == 0 || unit == nullptr) {
    MERVO_LOG_INFO("%s buffer_size <= 0 inNumberFrames:%d buffer_size:%d or _audioUnit is nil", kAudioCaptureTag,
                   static_cast<int>(inNumberFrames), static_cast<int>(bufferSize));
    return;
  }
  // No buffer of ours: the unit hands out the cycle's own input.
  pa::AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  list.mBuffers[0].mDataByteSize = bufferSize;
  list.mBuffers[0].mData = nullptr;
  if (checkCaptureStatus(pa::AudioUnitRender(unit, ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, &list),
                         "AudioUnitRender")) {
    return;
  }
  // The size is read again after the render, and all that follows uses what the unit delivered,
  // not what was requested.
  const uint32_t rendered = list.mBuffers[0].mDataByteSize;
  // The buffer only grows and is reused by later cycles, so a steady cycle size allocates once. A
  // data block that needs the samples later has to copy them.
  if (orignSize_ < rendered) {
    orignbuff_.reset(new int16_t[(rendered + 1) / 2]);
    orignSize_ = rendered;
  }
  convertFloatToInt16(static_cast<const float*>(list.mBuffers[0].mData), orignbuff_.get(), rendered / sizeof(float));

  NqMacCaptureAudioData data;
  data.data = orignbuff_.get();
  // Each 4-byte float becomes a 2-byte integer, so the output takes half the bytes: 3840 rendered
  // bytes are 960 samples, or 1920 bytes of PCM.
  data.length = static_cast<int32_t>(rendered / 2);
  data.frames = inNumberFrames;
  data.reserved = 0;
  data.channels = asbdFormat_.mChannelsPerFrame;
  data.sampleRate = static_cast<uint32_t>(asbdFormat_.mSampleRate);
  data.volume = getUsingAudioDeviceCaptureVolume();
  // Runs with ioMutex_ held, and that mutex is not recursive: the block must not call
  // audioDataBlock, setAudioDataBlock or asbdFormat on this object. It must not take stateMutex_
  // either, as a stop may be waiting for this cycle.
  if (audioDataBlock_) audioDataBlock_(&data);
}

// Here samples counts values over all channels, so 480 stereo frames are 960, and out needs room
// for that many.
void NqMacAudioCapture::convertFloatToInt16(const float* in, int16_t* out, size_t samples) {
  capture_convert::convert(in, out, samples);
}

// Tells whether capture is wanted, not whether the unit is delivering: it is true after a failed
// start as well.
bool NqMacAudioCapture::running() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return running_;
}
// Changes the flag alone and neither starts nor stops the unit. With true set, startAudioCapture
// reports a repeat and the next releaseDeviceAndRestart starts the new unit.
void NqMacAudioCapture::setRunning(bool running) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  running_ = running;
}
NqMacAudioCapture::AudioDataBlock NqMacAudioCapture::audioDataBlock() {
  std::lock_guard<std::mutex> io(ioMutex_);
  return audioDataBlock_;
}
// Waits for a cycle in progress to finish, so once this returns the previous block is no longer
// called.
void NqMacAudioCapture::setAudioDataBlock(AudioDataBlock block) {
  std::lock_guard<std::mutex> io(ioMutex_);
  audioDataBlock_ = std::move(block);
}
NqMacAudioCapture::AudioErrorBlock NqMacAudioCapture::audioErrorBlock() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return audioErrorBlock_;
}
void NqMacAudioCapture::setAudioErrorBlock(AudioErrorBlock block) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  audioErrorBlock_ = std::move(block);
}
NqMacAudioCapture::SampleRateListener NqMacAudioCapture::sampleRateListener() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return sampleRateListener_;
}
// Only stores the listener; it is first called at the next build, start or release of the unit.
void NqMacAudioCapture::setSampleRateListener(SampleRateListener listener) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  sampleRateListener_ = std::move(listener);
}
bool NqMacAudioCapture::sampleRateListenerIsRegister() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return sampleRateListenerIsRegister_;
}
// Setting false makes the next inner start announce the device to the listener again.
void NqMacAudioCapture::setSampleRateListenerIsRegister(bool registered) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  sampleRateListenerIsRegister_ = registered;
}
// The device's own rate cut to a whole number, taken before the unit's format is applied;
// asbdFormat has the rate the unit accepted.
int NqMacAudioCapture::deviceSampleRate() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return deviceSampleRate_;
}
int NqMacAudioCapture::volume() {
  std::lock_guard<std::mutex> lock(device_volume_mutex_);
  return volume_;
}
uint32_t NqMacAudioCapture::transportType() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return transportType_;
}
std::string NqMacAudioCapture::deviceName() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  return deviceName_;
}
// Counts level changes since the current unit was built, including those that were not logged.
int64_t NqMacAudioCapture::logCount() {
  std::lock_guard<std::mutex> lock(device_volume_mutex_);
  return logCount_;
}
pa::AudioStreamBasicDescription NqMacAudioCapture::asbdFormat() {
  std::lock_guard<std::mutex> io(ioMutex_);
  return asbdFormat_;
}

}  // namespace mervo
