/*
 * Builds, configures, runs and tears down one HAL output unit that either captures from a device
 * or feeds one. Start creates the unit on first need; creation resolves the device and negotiates
 * the stream format that both I/O callbacks later use for sizing. In capture, each cycle is
 * rendered, converted if needed and passed to the data callback; in playout, the device is served
 * from the sample buffer, which is refilled through the same data callback. Choosing another
 * device goes through Restart, which rebuilds the unit but leaves the running flag alone.
 */
#include "mervo/modules/media_source/mac/mac_audio_unit.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"
#include "platform/audio/audio_hardware.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace mervo {

namespace pa = platform::audio;

namespace {

constexpr const char* kStart = "Start";
constexpr const char* kStartInner = "StartInner";
constexpr const char* kStop = "Stop";
constexpr const char* kStopInner = "StopInner";
constexpr const char* kRestart = "Restart";
constexpr const char* kGetAudioDeviceUid = "GetAudioDeviceUid";
constexpr const char* kSetAudioDeviceUid = "SetAudioDeviceUid";
constexpr const char* kCreateAudioUnit = "CreateAudioUnit";
constexpr const char* kConfigAudioUnitProperty = "ConfigAudioUnitProperty";
constexpr const char* kCheckStatusSuccess = "checkStatusSuccess";

// On a HAL output unit, bus 1 carries the device's input and bus 0 its output. The application's
// side is the output scope of bus 1 when reading and the input scope of bus 0 when writing, which
// is why the format calls below pair scope and bus crosswise.
constexpr pa::UInt32 kInputBus = 1;
constexpr pa::UInt32 kOutputBus = 0;
constexpr pa::UInt32 kStreamFormatSize = sizeof(pa::AudioStreamBasicDescription);

std::string makeLogTag(int mode, bool loopback) {
  std::string tag(mode == kMacAudioUnitCaptureMode ? "[MAC] [AU] capture" : "[MAC] [AU] speaker");
  tag.append(" bLoopBack:");
  tag.push_back(loopback ? '1' : '0');
  return tag;
}

// Printable ASCII only. A byte of 0x80 or more fails whether char is signed (negative) or unsigned
// (above 0x7e).
bool printable(char c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

// No unit is created here; that waits for Start or Restart. The tag is built from the parameters
// and starts nearly every log line, so the lines of a capture and a playout object can be told
// apart.
MacAudioUnit::MacAudioUnit(int mode, bool loopback)
    : mode_(mode),
      tag_(makeLogTag(mode, loopback)),
      loopback_(loopback),
      playout_(mode != kMacAudioUnitCaptureMode),
      sampleBuffer_(kSampleBufferBytes),
      pullBuffer_(new uint8_t[kPullBufferBytes]) {
  MERVO_LOG_INFO("%s MacAudioUnit ctor. this:%p", tag_.c_str(), static_cast<void*>(this));
}

MacAudioUnit::~MacAudioUnit() {
  MERVO_LOG_INFO("%s MacAudioUnit dtor. this:%p", tag_.c_str(), static_cast<void*>(this));
  // The unit goes before the conversion buffer, because onCapture writes into that buffer for as
  // long as the unit can call it.
  freeAudioUnit();
  std::free(convertBuffer_);
  convertBuffer_ = nullptr;
  convertCapacity_ = 0;
}

// Atomic because onCapture reads it on the I/O thread; a change takes effect with the next
// captured block, without a rebuild.
void MacAudioUnit::SetAudioFormat(const MacAudioFormat& format) { consumerFloat_.store(format.floatFlag); }

// The I/O callbacks read this function object without a lock, so set it before Start and leave it
// alone while cycles run.
void MacAudioUnit::SetAudioDataCallback(DataCallback callback) { dataCallback_ = std::move(callback); }

void MacAudioUnit::SetAudioDeviceUid(const char* uid) {
  MERVO_LOG_INFO("%s %s in: %s", tag_.c_str(), kSetAudioDeviceUid, uid ? uid : "(null)");
  if (uid == nullptr) {
    MERVO_LOG_ERROR("%s SetAudioDeviceUid: nil", tag_.c_str());
    return;
  }
  // deviceUid_ is also filled when the default device is resolved, so naming the default already
  // in use ends here and does not interrupt the audio.
  if (deviceUid_ == uid) {
    MERVO_LOG_WARN("%s %s out, same Id", tag_.c_str(), kSetAudioDeviceUid);
    return;
  }
  // Only devices of the unit's own direction are searched, so a uid known only on the other side
  // ends in the warning below and changes nothing.
  const NqAudioDeviceRecordArray devices =
      playout_ ? NqMacAudioDeviceUtil::getAllOutputAudioDevices() : NqMacAudioDeviceUtil::getAllInputAudioDevices();
  for (const NqAudioDeviceRecord& device : devices) {
    if (recordText(device, kDevicePIdKey) != uid) continue;
    // Uid and id are set as a pair before Restart, because GetAudioDeviceUid keeps a complete pair
    // and would otherwise go back to the system default.
    deviceId_ = recordNumber(device, kDeviceIIdKey);
    deviceUid_ = uid;
    Restart();
    MERVO_LOG_INFO("%s %s out", tag_.c_str(), kSetAudioDeviceUid);
    return;
  }
  MERVO_LOG_WARN("%s %s out, Id:%s not mate", tag_.c_str(), kSetAudioDeviceUid, uid);
}

int MacAudioUnit::Start() {
  MERVO_LOG_INFO("%s %s this:%p deviceUid:%s", tag_.c_str(), kStart, static_cast<void*>(this), deviceUid_.c_str());
  return StartInner();
}

// Creates the unit if there is none and starts its I/O. A unit left by an earlier Stop is reused
// with its configuration, since Stop does not free it.
int MacAudioUnit::StartInner() {
  if (audioUnit_.load() == nullptr && !CreateAudioUnit()) {
    MERVO_LOG_ERROR("%s %s this:%p create audiounit fialed! deviceUid:%s", tag_.c_str(), kStartInner,
                    static_cast<void*>(this), deviceUid_.c_str());
    return startFailedCode();
  }
  // A repeated start returns the failure code although the unit goes on running, so a caller can't
  // take that code alone as proof of silence.
  if (running_) {
    MERVO_LOG_INFO("%s %s start repeat", tag_.c_str(), kStartInner);
    return startFailedCode();
  }
  running_ = true;
  pa::AudioUnit unit = audioUnit_.load();
  if (unit == nullptr) {
    MERVO_LOG_ERROR("%s %s without create audio unit", tag_.c_str(), kStartInner);
    return outputStartFailedCode();
  }
  if (checkStatusSuccess(pa::AudioOutputUnitStart(unit), "AudioOutputUnitStart")) {
    MERVO_LOG_INFO("%s %s out error", tag_.c_str(), kStartInner);
    return outputStartFailedCode();
  }
  MERVO_LOG_INFO("%s %s out success", tag_.c_str(), kStartInner);
  return 0;
}

int MacAudioUnit::Stop() {
  MERVO_LOG_INFO("%s %s this:%p", tag_.c_str(), kStop, static_cast<void*>(this));
  // Stopping an idle object returns the stop failure code without touching the unit.
  if (!running_) {
    MERVO_LOG_INFO("%s %s this:%p when not running", tag_.c_str(), kStop, static_cast<void*>(this));
    return stopFailedCode();
  }
  // Cleared before the unit is asked to stop, so the object counts as stopped even if that call
  // fails, and a later Start is not turned away as a repeat.
  running_ = false;
  return StopInner();
}

// Stops the I/O only and leaves running_ as it is, which Restart depends on.
int MacAudioUnit::StopInner() {
  pa::AudioUnit unit = audioUnit_.load();
  if (unit == nullptr) {
    MERVO_LOG_ERROR("%s %s without audio unit", tag_.c_str(), kStopInner);
    return stopFailedCode();
  }
  if (checkStatusSuccess(pa::AudioOutputUnitStop(unit), "AudioOutputUnitStop")) {
    MERVO_LOG_INFO("%s %s out error", tag_.c_str(), kStopInner);
    return stopFailedCode();
  }
  MERVO_LOG_INFO("%s %s out", tag_.c_str(), kStopInner);
  return 0;
}

int MacAudioUnit::Restart() {
  MERVO_LOG_INFO("%s %s in", tag_.c_str(), kRestart);
  // StopInner and not Stop: Stop would clear running_, and the rebuilt unit would then not be
  // started below. With no unit yet, this and the free only log, so Restart also works before the
  // first Start.
  StopInner();
  freeAudioUnit();
  GetAudioDeviceUid();
  CreateAudioUnit();
  // The running flag survives the rebuild: a running unit goes on on the new
  // device.
  pa::AudioUnit unit = audioUnit_.load();
  if (running_ && unit != nullptr) checkStatusSuccess(pa::AudioOutputUnitStart(unit), "AudioOutputUnitStart");
  MERVO_LOG_INFO("%s %s out", tag_.c_str(), kRestart);
  return 0;
}

std::string MacAudioUnit::GetAudioDeviceUid() {
  // Both halves must be present; id 0 is Core Audio's unknown object. A default resolved below is
  // kept like a chosen device, so later calls return it without asking the system again. If the
  // lookup gives an empty uid or id 0, the next call tries once more.
  if (!deviceUid_.empty() && deviceId_ != 0) return deviceUid_;
  const NqAudioDeviceRecord device =
      playout_ ? NqMacAudioDeviceUtil::getDefaultUsingOutputDevice() : NqMacAudioDeviceUtil::getDefaultUsingInputDevice();
  deviceUid_ = recordText(device, kDevicePIdKey);
  deviceId_ = recordNumber(device, kDeviceIIdKey);
  MERVO_LOG_INFO("%s %s default %s", tag_.c_str(), kGetAudioDeviceUid, deviceUid_.c_str());
  return deviceUid_;
}

// Expects that no unit is held, as the new instance overwrites audioUnit_ without disposing of an
// old one. StartInner checks for null first and Restart frees first. Each failure path leaves
// audioUnit_ null, so a later Start begins from scratch.
bool MacAudioUnit::CreateAudioUnit() {
  MERVO_LOG_INFO("%s %s in", tag_.c_str(), kCreateAudioUnit);
  MERVO_LOG_INFO("%s findnext start", tag_.c_str());
  // The HAL output type is the one that can be bound to a particular device and can also deliver
  // input; the default output unit does neither.
  const pa::AudioComponentDescription description{pa::kAudioUnitType_Output, pa::kAudioUnitSubType_HALOutput,
                                                  pa::kAudioUnitManufacturer_Apple, 0, 0};
  pa::AudioComponent component = pa::AudioComponentFindNext(nullptr, &description);
  if (component == nullptr) {
    MERVO_LOG_ERROR("%s findNext inputComponent is null", tag_.c_str());
    return false;
  }
  MERVO_LOG_INFO("%s findnext end", tag_.c_str());
  MERVO_LOG_INFO("%s instancenew start", tag_.c_str());
  pa::AudioComponentInstance instance = nullptr;
  const pa::OSStatus created = pa::AudioComponentInstanceNew(component, &instance);
  // Stored before the status is checked, because DisposeAudioUnit works on the member and not on
  // the local.
  audioUnit_.store(instance);
  if (checkStatusSuccess(created, "createAudioUnit")) {
    DisposeAudioUnit("dispose AudioUnit after create fail");
    return false;
  }
  MERVO_LOG_INFO("%s instancenew end success", tag_.c_str());
  if (checkStatusSuccess(pa::AudioUnitInitialize(instance), "audioUnit initialize one")) {
    MERVO_LOG_ERROR("%s AudioUnitInitialize failed. we should freeAudioUnit one", tag_.c_str());
    freeAudioUnit();
    return false;
  }
  if (ConfigAudioUnitProperty() != 0) {
    // If installing the render callback failed, the configuration has already disposed of the
    // unit; audioUnit_ is null then and this call only logs.
    DisposeAudioUnit("dispose AudioUnit after set property fail");
    return false;
  }
  instance = audioUnit_.load();
  if (checkStatusSuccess(pa::AudioUnitInitialize(instance), "audioUnit initialize two")) {
    MERVO_LOG_ERROR("%s AudioUnitInitialize failed. we should freeAudioUnit two", tag_.c_str());
    freeAudioUnit();
    return false;
  }
  MERVO_LOG_INFO("%s createAudioUnit OUT", tag_.c_str());
  return true;
}

// Returns 0 or the first failure, as a raw status or, when the device format can't be read, one of
// the unit's own codes. The steps build on each other: the device id gives the device format, that
// gives the requested format, and the format the unit reports back gives the buffer size.
pa::OSStatus MacAudioUnit::ConfigAudioUnitProperty() {
  GetAudioDeviceUid();
  MERVO_LOG_INFO("%s %s get deviceUid:%s deviceId:%d", tag_.c_str(), kConfigAudioUnitProperty, deviceUid_.c_str(),
                 static_cast<int>(deviceId_));
  pa::AudioUnit unit = audioUnit_.load();
  pa::OSStatus status = 0;

  if (playout_) {
    status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_CurrentDevice, pa::kAudioUnitScope_Global,
                                      kOutputBus, &deviceId_, sizeof(deviceId_));
    if (checkStatusSuccess(status, "setProperty kAudioOutputUnitProperty_CurrentDevice")) return status;
  }

  pa::AudioStreamBasicDescription device{};
  // The size is both input and output of the property calls, so it is set again before each read.
  pa::UInt32 size = kStreamFormatSize;
  const pa::AudioObjectPropertyAddress formatAddress{
      pa::kAudioDevicePropertyStreamFormat,
      playout_ ? pa::kAudioObjectPropertyScopeOutput : pa::kAudioObjectPropertyScopeInput,
      pa::kAudioObjectPropertyElementMain};
  status = pa::AudioObjectGetPropertyData(deviceId_, &formatAddress, 0, nullptr, &size, &device);
  if (checkStatusSuccess(status, "GetProperty asbd format")) {
    return playout_ ? kMacAuPlayoutFormatReadFailed : kMacAuCaptureFormatReadFailed;
  }
  MERVO_LOG_INFO("%s device sampleRate:%f channels:%d bitsPerChannel:%d", tag_.c_str(), device.mSampleRate,
                 static_cast<int>(device.mChannelsPerFrame), static_cast<int>(device.mBitsPerChannel));

  pa::AudioStreamBasicDescription format{};
  // Playout always asks for 48 kHz and lets the unit convert to the device's rate. Capture must
  // take the device's own rate, because a HAL unit does not resample its input.
  format.mSampleRate = playout_ ? kPlayoutRate : device.mSampleRate;
  format.mFormatID = pa::kAudioFormatLinearPCM;
  format.mFormatFlags = pa::kAudioFormatFlagIsFloat | pa::kAudioFormatFlagIsPacked;
  // Capture keeps mono as mono and caps wider devices at two channels. A 6-channel, 32-bit device
  // gives 2 channels and 2 * (32 / 8) = 8 bytes per frame. Without the non-interleaved flag, both
  // channels share one buffer, which onCapture counts on.
  format.mChannelsPerFrame = playout_ ? 2 : (device.mChannelsPerFrame > 2 ? 2 : device.mChannelsPerFrame);
  format.mBitsPerChannel = device.mBitsPerChannel;
  format.mBytesPerFrame = format.mChannelsPerFrame * (format.mBitsPerChannel / 8);
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  MERVO_LOG_INFO("%s device sampleRate:%f , we set asbd sampleRate:%f channels:%d bitsPerChannel:%d", tag_.c_str(),
                 device.mSampleRate, format.mSampleRate, static_cast<int>(format.mChannelsPerFrame),
                 static_cast<int>(format.mBitsPerChannel));

  status = pa::AudioUnitSetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, kInputBus,
                                    &format, kStreamFormatSize);
  if (checkStatusSuccess(status, "SetProperty asbd format")) return status;
  size = kStreamFormatSize;
  // Read back because the callbacks must size their buffers by what the unit accepted, not by what
  // was requested.
  status = pa::AudioUnitGetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, kInputBus,
                                    &streamFormat_, &size);
  if (checkStatusSuccess(status, "GetProperty asbd format")) return status;
  MERVO_LOG_INFO("%s  after set asbd. sampleRate:%f channels:%d bitsPerChannel:%d", tag_.c_str(),
                 streamFormat_.mSampleRate, static_cast<int>(streamFormat_.mChannelsPerFrame),
                 static_cast<int>(streamFormat_.mBitsPerChannel));

  // The I/O buffer is set to 10 ms and counted in device frames, so playout uses the device's rate
  // and not its own. A 44100 Hz device gets 441 frames. A 96000 Hz device gets 960, which is 480
  // frames at the 48 kHz playout rate, the most onPlayout accepts.
  const double bufferRate = playout_ ? device.mSampleRate : streamFormat_.mSampleRate;
  pa::UInt32 frames = static_cast<pa::UInt32>(bufferRate * 10 / 1000);
  MERVO_LOG_INFO("%s device samplerate:%f setting samplerate:%f preferredBufferSize: %d ", tag_.c_str(),
                 device.mSampleRate, streamFormat_.mSampleRate, static_cast<int>(frames));
  status = pa::AudioUnitSetProperty(unit, pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Global,
                                    kOutputBus, &frames, sizeof(frames));
  if (checkStatusSuccess(status, "SetProperty buffer frameSize")) return status;
  size = sizeof(frames);
  status = pa::AudioUnitGetProperty(unit, pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Global,
                                    kOutputBus, &frames, &size);
  if (checkStatusSuccess(status, "GetProperty buffer frameSize")) return status;
  MERVO_LOG_INFO("%s after set preferredBufferSize: %d", tag_.c_str(), static_cast<int>(frames));

  status = pa::AudioUnitSetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, kOutputBus,
                                    &streamFormat_, kStreamFormatSize);
  if (checkStatusSuccess(status, "SetProperty audioFormatPlay")) return status;
  size = kStreamFormatSize;
  // This last read decides what streamFormat_ holds, in capture mode too.
  status = pa::AudioUnitGetProperty(unit, pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, kOutputBus,
                                    &streamFormat_, &size);
  if (checkStatusSuccess(status, "SetProperty size")) {
    MERVO_LOG_ERROR("%s %s this:%p SetProperty size to %d failed", tag_.c_str(), kConfigAudioUnitProperty,
                    static_cast<void*>(this), static_cast<int>(size));
    return status;
  }

  if (playout_) {
    // The unit keeps a raw pointer to this object, so it must be disposed of before the object
    // dies; the destructor does that. The same holds for the input callback below.
    const pa::AURenderCallbackStruct render{&MacAudioUnit::renderCallback, this};
    status = pa::AudioUnitSetProperty(unit, pa::kAudioUnitProperty_SetRenderCallback, pa::kAudioUnitScope_Global,
                                      kOutputBus, &render, sizeof(render));
    if (checkStatusSuccess(status, "setProperty SetRenderCallback")) {
      DisposeAudioUnit("dispose AudioUnit after set callback fail");
      return status;
    }
    return 0;
  }

  const pa::AURenderCallbackStruct input{&MacAudioUnit::captureCallback, this};
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_SetInputCallback, pa::kAudioUnitScope_Global,
                                    kInputBus, &input, sizeof(input));
  if (checkStatusSuccess(status, "setProperty captureCallback")) return status;
  // A HAL unit starts with output enabled and input disabled, so capture has to swap the two. This
  // comes before the device is set, since a device with input only can't be bound while the unit
  // is still set up for output. Playout needs no swap and binds its device at the top.
  const pa::UInt32 enable = 1;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_EnableIO, pa::kAudioUnitScope_Input, kInputBus,
                                    &enable, sizeof(enable));
  if (checkStatusSuccess(status, "setProperty kAudioOutputUnitProperty_EnableIO kAudioUnitScope_Input")) return status;
  const pa::UInt32 disable = 0;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_EnableIO, pa::kAudioUnitScope_Output,
                                    kOutputBus, &disable, sizeof(disable));
  if (checkStatusSuccess(status, "setProperty kAudioOutputUnitProperty_EnableIO kAudioUnitScope_Output")) return status;
  status = pa::AudioUnitSetProperty(unit, pa::kAudioOutputUnitProperty_CurrentDevice, pa::kAudioUnitScope_Global,
                                    kOutputBus, &deviceId_, sizeof(deviceId_));
  if (checkStatusSuccess(status, "setProperty kAudioOutputUnitProperty_CurrentDevice")) return status;
  return 0;
}

// Does nothing without a unit, so it may be called at any time. A failed uninitialize is only
// logged and the instance is still disposed of.
void MacAudioUnit::freeAudioUnit() {
  MERVO_LOG_INFO("%s freeAudioUnit in", tag_.c_str());
  pa::AudioUnit unit = audioUnit_.load();
  if (unit == nullptr) {
    MERVO_LOG_INFO("%s free without audioUnit", tag_.c_str());
    return;
  }
  checkStatusSuccess(pa::AudioUnitUninitialize(unit), "AudioUnitUninitialize");
  DisposeAudioUnit("freeAudioUnit");
  MERVO_LOG_INFO("%s freeAudioUnit out", tag_.c_str());
}

void MacAudioUnit::DisposeAudioUnit(const std::string& reason) {
  pa::AudioUnit unit = audioUnit_.load();
  // A failed creation may leave no instance behind; there is nothing to
  // hand back then.
  if (unit != nullptr) checkStatusSuccess(pa::AudioComponentInstanceDispose(unit), reason);
  MERVO_LOG_INFO("%s %s", tag_.c_str(), reason.c_str());
  // Cleared even if the dispose call failed, so the handle is not used again and the next Start
  // creates a new unit.
  audioUnit_.store(nullptr);
}

// The result is the reverse of what the name suggests: true means the call failed, so callers use
// it as the condition of their error path.
bool MacAudioUnit::checkStatusSuccess(pa::OSStatus status, const std::string& label) {
  if (status == 0) return false;
  // Many Core Audio errors are four characters packed into an integer. 0x21646576 splits into 21
  // 64 65 76 and is logged as !dev, while -50 is 0xFFFFFFCE, whose first byte is not printable,
  // and is logged as a number.
  const uint32_t value = static_cast<uint32_t>(status);
  const char text[5] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                        static_cast<char>(value), 0};
  if (printable(text[0]) && printable(text[1]) && printable(text[2]) && printable(text[3])) {
    MERVO_LOG_ERROR("%s %s %s: %s", tag_.c_str(), kCheckStatusSuccess, label.c_str(), text);
  } else {
    MERVO_LOG_ERROR("%s %s %s: %d", tag_.c_str(), kCheckStatusSuccess, label.c_str(), static_cast<int>(status));
  }
  return true;
}

// Reports success even when there was nothing to play; a shortage is signalled through the action
// flags instead.
pa::OSStatus MacAudioUnit::renderCallback(void* inRefCon, pa::AudioUnitRenderActionFlags* ioActionFlags,
                                          const pa::AudioTimeStamp*, uint32_t, uint32_t inNumberFrames,
                                          pa::AudioBufferList* ioData) {
  static_cast<MacAudioUnit*>(inRefCon)->onPlayout(ioActionFlags, inNumberFrames, ioData);
  return 0;
}

// The buffer list is ignored because an input callback only announces that data is ready;
// onCapture fetches it with AudioUnitRender.
pa::OSStatus MacAudioUnit::captureCallback(void* inRefCon, pa::AudioUnitRenderActionFlags* ioActionFlags,
                                           const pa::AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                           uint32_t inNumberFrames, pa::AudioBufferList*) {
  static_cast<MacAudioUnit*>(inRefCon)->onCapture(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames);
  return 0;
}

void MacAudioUnit::onPlayout(pa::AudioUnitRenderActionFlags* ioActionFlags, uint32_t inNumberFrames,
                             pa::AudioBufferList* ioData) {
  if (ioData == nullptr || ioData->mNumberBuffers == 0 || ioData->mBuffers[0].mData == nullptr) {
    MERVO_LOG_INFO("%s !ioData || ioData.mNumberBuffers <= 0 || !ioData->mBuffers[0].mData", tag_.c_str());
    return;
  }
  // A shortage triggers one pull of 480 frames at 48 kHz, so a larger cycle or another rate could
  // not be served reliably and is marked as silence.
  if (inNumberFrames > kPullFrames || streamFormat_.mSampleRate != kPlayoutRate) {
    MERVO_LOG_INFO("%s Player inNumberFrames:%d  mSampleRate = %f", tag_.c_str(), static_cast<int>(inNumberFrames),
                   streamFormat_.mSampleRate);
    *ioActionFlags |= pa::kAudioUnitRenderAction_OutputIsSilence;
    return;
  }
  const uint32_t need = ioData->mBuffers[0].mDataByteSize;
  // Pulls have a fixed size while cycles may be shorter, and the buffer carries the rest over.
  // With stereo float, a 256-frame cycle needs 2048 bytes: the first pull brings 3840 and leaves
  // 1792, the second cycle pulls again and leaves 3584, and the third is served without a pull.
  if (sampleBuffer_.BufferedBytes() < need) {
    MacAudioData request;
    request.data = pullBuffer_.get();
    // For stereo this is 2 * 1920 = 3840 bytes. The callback may change the field, so it is
    // checked again before the data is used.
    request.size = streamFormat_.mChannelsPerFrame * kPullBytesPerChannel;
    request.frames = kPullFrames;
    request.reserved = nullptr;
    request.channels = static_cast<int32_t>(streamFormat_.mChannelsPerFrame);
    request.sampleRate = static_cast<int32_t>(streamFormat_.mSampleRate);
    request.floatFlag = 1;
    if (dataCallback_) dataCallback_(&request);
    // All bits set means nothing came; a size past the pull buffer is not ours to read.
    if (static_cast<int32_t>(request.size) > 0 && request.size <= kPullBufferBytes) {
      sampleBuffer_.Write(pullBuffer_.get(), request.size);
    }
  }
  // Takes the full amount or nothing: on a shortage the cached bytes stay for the next cycle
  // instead of being played as a fragment.
  if (sampleBuffer_.BufferedBytes() >= need &&
      sampleBuffer_.Read(static_cast<uint8_t*>(ioData->mBuffers[0].mData), need)) {
    return;
  }
  MERVO_LOG_WARN("%s Player abnormal. data not enough. cached:%d need:%d inNumberFrames:%d", tag_.c_str(),
                 static_cast<int>(sampleBuffer_.BufferedBytes()), static_cast<int>(need),
                 static_cast<int>(inNumberFrames));
  *ioActionFlags |= pa::kAudioUnitRenderAction_OutputIsSilence;
}

void MacAudioUnit::onCapture(pa::AudioUnitRenderActionFlags* ioActionFlags, const pa::AudioTimeStamp* inTimeStamp,
                             uint32_t inBusNumber, uint32_t inNumberFrames) {
  pa::AudioUnit unit = audioUnit_.load();
  // Bytes for the whole cycle, all channels together: 480 stereo float frames give 480 * 8 = 3840.
  const uint32_t size = inNumberFrames * streamFormat_.mBytesPerFrame;
  if (size == 0 || unit == nullptr) {
    MERVO_LOG_INFO("%s buffer_size <= 0 inNumberFrames:%d buffer_size:%d or audioUnit_ is nil", tag_.c_str(),
                   static_cast<int>(inNumberFrames), static_cast<int>(size));
    return;
  }
  // This block lives for one cycle and every return below frees it, so the data callback must copy
  // what it wants to keep.
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
  if (block == nullptr) return;
  pa::AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  list.mBuffers[0].mDataByteSize = size;
  list.mBuffers[0].mData = block;
  if (checkStatusSuccess(pa::AudioUnitRender(unit, ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, &list),
                         "AudioUnitRender")) {
    std::free(block);
    return;
  }
  // Taken from the list again because the render call may set a size below the one offered.
  const uint32_t rendered = list.mBuffers[0].mDataByteSize;
  // Loaded once, so the samples and the flag handed out with them agree even if SetAudioFormat
  // runs during this cycle.
  const int asFloat = consumerFloat_.load();
  MacAudioData data;
  data.data = block;
  data.size = rendered;
  if (!asFloat) {
    // Kept between cycles and only ever grown. The old contents are not needed, so it is freed and
    // allocated anew. After a failed allocation the capacity is 0 and the next cycle tries again.
    if (convertBuffer_ == nullptr || convertCapacity_ < rendered) {
      std::free(convertBuffer_);
      convertBuffer_ = static_cast<uint8_t*>(std::malloc(rendered));
      convertCapacity_ = convertBuffer_ ? rendered : 0;
    }
    if (convertBuffer_ == nullptr) {
      std::free(block);
      return;
    }
    // 3840 bytes hold 960 floats, which become 960 16-bit samples or 1920 bytes, hence the halved
    // size below.
    capture_convert::convert(static_cast<const float*>(list.mBuffers[0].mData),
                             reinterpret_cast<int16_t*>(convertBuffer_), rendered / sizeof(float));
    data.data = convertBuffer_;
    data.size = rendered / 2;
  }
  data.frames = inNumberFrames;
  data.reserved = nullptr;
  data.channels = static_cast<int32_t>(streamFormat_.mChannelsPerFrame);
  data.sampleRate = static_cast<int32_t>(streamFormat_.mSampleRate);
  data.floatFlag = asFloat;
  if (dataCallback_) dataCallback_(&data);
  std::free(block);
}

// Capture has separate codes for a refused start (-1319) and a failing output unit start (-1302);
// playout returns -1321 for both.
int MacAudioUnit::startFailedCode() const { return playout_ ? kMacAuPlayoutStartFailed : kMacAuCaptureStartFailed; }
int MacAudioUnit::outputStartFailedCode() const {
  return playout_ ? kMacAuPlayoutStartFailed : kMacAuCaptureOutputStartFailed;
}
int MacAudioUnit::stopFailedCode() const { return playout_ ? kMacAuPlayoutStopFailed : kMacAuCaptureStopFailed; }

}  // namespace mervo
