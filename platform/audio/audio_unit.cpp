/*
 * Implements the audio unit calls over a Backend, with one fixed output component and a table of
 * live unit instances. A call finds its unit by handle, describes itself in a HalCall and runs its
 * body through detail::runCall. Property calls mostly record settings; a start turns them into an
 * IoRequest and opens an IoSession whose client is the unit. Each ioCycle then runs the input
 * callback before the render callback and publishes itself in a thread-local, which
 * AudioUnitRender and the stopping calls consult. A unit needs a device and an initialise before
 * it can start. Where both are held, control is locked before mutex.
 */
#include "platform/audio/audio_unit.h"

#include "platform/audio/backend.h"
#include "platform/audio/hal_internal.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace platform::audio {

struct OpaqueAudioComponent {
  AudioComponentDescription description;
};

namespace {

// The only component there is. Its address serves as the handle: AudioComponentFindNext hands it
// out and AudioComponentInstanceNew accepts nothing else.
OpaqueAudioComponent gHalOutput{
    {kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0}};

// Holds the last serial given out. AudioComponentInstanceNew adds one, so the first unit gets 1
// and 0 is left to mean "no unit" in a HalCall.
std::atomic<UInt32> gNextSerial{0};

// The cycle running on this thread, for AudioUnitRender.
struct CurrentCycle {
  // Null outside a cycle. It is only compared by address, to tell whether the caller is running
  // inside that unit's own callbacks.
  const void* unit = nullptr;
  const float* input = nullptr;
  UInt32 frames = 0;
  UInt32 channels = 0;
};
// Being per thread, it lets a callback recognise its own unit while a stop from another thread
// sees no cycle and takes the control lock as usual.
thread_local CurrentCycle tCycle;

// Accepts only interleaved 32-bit little-endian float with no padding, because ioCycle and
// AudioUnitRender compute sizes as frames * channels * 4. Stereo, for instance, must have 8 bytes
// per frame.
bool usableClientFormat(const AudioStreamBasicDescription& f) {
  return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
         !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) &&
         f.mBitsPerChannel == 32 && f.mChannelsPerFrame >= 1 && f.mBytesPerFrame == 4 * f.mChannelsPerFrame &&
         f.mSampleRate > 0;
}

}  // namespace

namespace detail {
void resetUnitSerials() { gNextSerial.store(0); }
}  // namespace detail

}  // namespace platform::audio

// The unit itself; its handle is its address, looked up in a table of live
// units so that a stale handle only yields a status.
struct platform::audio::OpaqueAudioComponentInstance final
    : public platform::audio::IoClient,
      public std::enable_shared_from_this<platform::audio::OpaqueAudioComponentInstance> {
  using Self = OpaqueAudioComponentInstance;

  OpaqueAudioComponentInstance(std::shared_ptr<Backend> b, UInt32 s) : backend(std::move(b)), serial(s) {}
  ~OpaqueAudioComponentInstance() override = default;

  // Fixed at creation, so a unit stays with the backend that was current when it was made, even if
  // another becomes current later.
  const std::shared_ptr<Backend> backend;
  const UInt32 serial;

  // Guards the settings and running state below. It is never held across a backend call or a
  // client callback, since either could come back to this unit.
  std::mutex mutex;
  bool initialized = false;
  bool running = false;
  AudioDeviceID device = kAudioObjectUnknown;
  bool inputEnabled = false;
  bool outputEnabled = true;
  AURenderCallbackStruct inputCallback;
  AURenderCallbackStruct renderCallback;
  std::optional<AudioStreamBasicDescription> inputClientFormat;   // output scope, element 1
  std::optional<AudioStreamBasicDescription> outputClientFormat;  // input scope, element 0
  // The buffer frame size asked of the unit, applied to each device it binds.
  std::optional<UInt32> requestedFrames;
  UInt32 inputChannels = 0;   // of the running I/O
  UInt32 outputChannels = 0;
  std::unique_ptr<IoSession> session;
  // The clock installed when the I/O started; the cycles stamp by it
  // without going through the installed-clock lock each time.
  std::shared_ptr<dispatch::Clock> clock;
  // Orders start, stop, uninitialise and dispose of one unit; never taken
  // by a cycle, so stopping may wait for the cycle under way.
  std::mutex control;

  // Empty when there is no device, the query fails or the value has another type. A start reads
  // that as the device having no such direction. It asks the backend, so call it without holding
  // mutex.
  std::optional<AudioStreamBasicDescription> deviceFormat(AudioDeviceID dev, bool input) {
    if (dev == kAudioObjectUnknown) return std::nullopt;
    PropertyValue value;
    const AudioObjectPropertyAddress address{kAudioDevicePropertyStreamFormat,
                                             input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
                                             kAudioObjectPropertyElementMain};
    if (backend->getProperty(dev, address, &value) != kAudioHardwareNoError) return std::nullopt;
    const auto* f = std::get_if<AudioStreamBasicDescription>(&value);
    if (!f) return std::nullopt;
    return *f;
  }

  // The client side of one direction: what was set, else the device's as float.
  AudioStreamBasicDescription clientFormat(AudioDeviceID dev, bool input,
                                           const std::optional<AudioStreamBasicDescription>& set) {
    if (set) return *set;
    auto f = deviceFormat(dev, input);
    // Lets a unit with no usable device still report a client format. A start never opens I/O on
    // the strength of this default, as it first refuses a direction without a device format.
    if (!f) return floatPackedFormat(48000, 2);
    return floatPackedFormat(f->mSampleRate, f->mChannelsPerFrame);
  }

  void ioCycle(const float* input, float* output, UInt32 frames, Float64 sampleTime) override {
    // A dispose from inside the callbacks must not free the unit under them.
    const std::shared_ptr<Self> keep = shared_from_this();
    AURenderCallbackStruct in, render;
    UInt32 inCh, outCh;
    const dispatch::Clock* stampClock;
    {
      // Takes copies under the lock and releases it before the callbacks run, so a callback may
      // set properties on this unit or stop it without deadlocking on mutex.
      std::lock_guard<std::mutex> lock(mutex);
      in = inputCallback;
      render = renderCallback;
      inCh = inputChannels;
      outCh = outputChannels;
      stampClock = clock.get();
    }
    // Read before any callback runs: a restart from inside one may replace it.
    const auto hostTime = stampClock ? stampClock->now() : dispatch::currentClock()->now();
    AudioTimeStamp stamp;
    stamp.mSampleTime = sampleTime;
    stamp.mHostTime = static_cast<UInt64>(hostTime.time_since_epoch().count());
    stamp.mRateScalar = 1.0;
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    // Marks the cycle for AudioUnitRender and for stops from inside it.
    tCycle = CurrentCycle{this, input, frames, inCh};
    // Input goes first, so the render callback of the same cycle can already use what was
    // captured.
    if (input && in.inputProc) {
      AudioUnitRenderActionFlags flags = 0;
      // The buffer list is null: the callback is only told that input is ready and fetches the
      // samples with AudioUnitRender on bus 1.
      in.inputProc(in.inputProcRefCon, &flags, &stamp, 1, frames, nullptr);
    }
    if (output) {
      const size_t samples = size_t(frames) * outCh;
      // Clearing first means that a missing render callback, or one that fills only part of the
      // buffer, leaves silence instead of old samples.
      std::memset(output, 0, samples * sizeof(float));
      if (render.inputProc) {
        // One interleaved buffer that points straight at the output. With 480 frames and 2
        // channels it holds 960 samples, or 3840 bytes. The list is not read back afterwards, so
        // the client must write into this memory and not swap the pointer.
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = outCh;
        list.mBuffers[0].mDataByteSize = static_cast<UInt32>(samples * sizeof(float));
        list.mBuffers[0].mData = output;
        AudioUnitRenderActionFlags flags = 0;
        render.inputProc(render.inputProcRefCon, &flags, &stamp, 0, frames, &list);
        // The silence flag wins over anything the callback wrote.
        if (flags & kAudioUnitRenderAction_OutputIsSilence) std::memset(output, 0, samples * sizeof(float));
      }
    }
    // From here on, calls on this thread count as outside the cycle again and take the control
    // lock.
    tCycle = CurrentCycle{};
  }
};

namespace platform::audio {

namespace {

using Unit = OpaqueAudioComponentInstance;

std::mutex& unitsMutex() {
  static std::mutex m;
  return m;
}

std::map<AudioUnit, std::shared_ptr<Unit>>& units() {
  // Allocated once and never freed, so the table remains usable while other static objects are
  // being destroyed. Hold unitsMutex whenever it is touched.
  static auto* table = new std::map<AudioUnit, std::shared_ptr<Unit>>();
  return *table;
}

// The handle is only used as a key and never dereferenced, so a stale one is harmless here. The
// returned shared pointer keeps the unit alive even if another thread disposes of it meanwhile.
std::shared_ptr<Unit> lookup(AudioUnit unit) {
  std::lock_guard<std::mutex> lock(unitsMutex());
  auto it = units().find(unit);
  return it == units().end() ? nullptr : it->second;
}

HalCall unitCall(HalCallKind kind, const std::shared_ptr<Unit>& unit, AudioUnitPropertyID id = 0,
                 AudioUnitScope scope = 0, AudioUnitElement element = 0) {
  HalCall call;
  call.kind = kind;
  call.unit = unit ? unit->serial : 0;
  call.unitProperty = id;
  call.unitScope = scope;
  call.unitElement = element;
  return call;
}

// Runs a unit call; a stale handle fails without reaching any backend.
template <typename Body>
OSStatus runUnitCall(AudioUnit handle, HalCallKind kind, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, Body&& body) {
  std::shared_ptr<Unit> unit = lookup(handle);
  if (!unit) {
    auto backend = currentBackend();
    // There is no unit to supply a serial or a backend, so the call carries serial 0 and goes
    // through runCall with the current backend and a body that just returns the error.
    HalCall call = unitCall(kind, nullptr, id, scope, element);
    return detail::runCall(*backend, call, [] { return kAudio_ParamError; });
  }
  HalCall call = unitCall(kind, unit, id, scope, element);
  // The local shared pointer outlives the body. Dispose depends on this: it erases the table's
  // reference while still holding the unit's control lock.
  return detail::runCall(*unit->backend, call, [&] { return body(*unit); });
}

// Stops the unit's I/O without holding its lock, so a cycle that is
// waiting for that lock can finish.
void stopIo(Unit& unit) {
  std::unique_ptr<IoSession> session;
  {
    std::lock_guard<std::mutex> lock(unit.mutex);
    unit.running = false;
    // Moving the session out under the lock means that when two stops meet, only one gets it; the
    // other finds null and returns.
    session = std::move(unit.session);
  }
  if (!session) return;
  // May wait for the cycle under way, which itself needs unit.mutex to begin, so that lock must be
  // free by now.
  session->stop();
  if (tCycle.unit == &unit) {
    // Inside this unit's own cycle: the session must outlive the cycle.
    std::shared_ptr<IoSession> later(std::move(session));
    // The queued lambda does no work; its captured pointer is what holds on to the session.
    dispatch::globalQueue()->async([later] {});
  }
}

template <typename T>
OSStatus readValue(const void* data, UInt32 size, T* out) {
  // A larger size is accepted here, but AudioUnitSetProperty has already insisted on the exact
  // one, which is why its callers can ignore the result.
  if (!data || size < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
  std::memcpy(out, data, sizeof(T));
  return kAudioHardwareNoError;
}

template <typename T>
OSStatus writeValue(const T& value, void* data, UInt32* size) {
  if (!data || !size) return kAudio_ParamError;
  // The size is capacity on entry and bytes written on return. When the capacity is too small, for
  // example 2 for a UInt32, both data and size are left as they were.
  if (*size < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
  std::memcpy(data, &value, sizeof(T));
  *size = sizeof(T);
  return kAudioHardwareNoError;
}

// Element 1 is capture, and its output scope is where the unit hands samples to the client. The
// playback counterpart below is the input scope of element 0, where the client hands samples to
// the unit.
bool isInputClientSide(AudioUnitScope scope, AudioUnitElement element) {
  return scope == kAudioUnitScope_Output && element == 1;
}
bool isOutputClientSide(AudioUnitScope scope, AudioUnitElement element) {
  return scope == kAudioUnitScope_Input && element == 0;
}

OSStatus checkScopeElement(AudioUnitScope scope, AudioUnitElement element) {
  if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
  if (element > 1) return kAudioUnitErr_InvalidElement;
  return kAudioHardwareNoError;
}

// Size and writability of a unit property; kAudioUnitErr_InvalidProperty when unknown.
OSStatus propertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32* size,
                      bool* writable) {
  // Get, set and info all pass through this switch, so they agree on which scopes and elements are
  // valid. On an error the out values stay untouched.
  switch (id) {
    case kAudioUnitProperty_StreamFormat:
      // All four scope and element pairs can be read, but only the two client sides can be
      // written. The input scope of element 1, for instance, is the device's own format and is
      // read-only.
      if (OSStatus s = checkScopeElement(scope, element)) return s;
      *size = sizeof(AudioStreamBasicDescription);
      *writable = isInputClientSide(scope, element) || isOutputClientSide(scope, element);
      return kAudioHardwareNoError;
    case kAudioUnitProperty_SetRenderCallback:
    case kAudioOutputUnitProperty_SetInputCallback:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      *size = sizeof(AURenderCallbackStruct);
      *writable = true;
      return kAudioHardwareNoError;
    case kAudioOutputUnitProperty_CurrentDevice:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      *size = sizeof(AudioDeviceID);
      *writable = true;
      return kAudioHardwareNoError;
    case kAudioOutputUnitProperty_IsRunning:
      *size = sizeof(UInt32);
      *writable = false;
      return kAudioHardwareNoError;
    case kAudioOutputUnitProperty_EnableIO:
      // Enabling applies to the device-facing sides: input scope of element 1 and output scope of
      // element 0. The output scope of element 1 gives InvalidScope, while element 2 gives
      // InvalidElement in either scope.
      if (!((scope == kAudioUnitScope_Input && element == 1) || (scope == kAudioUnitScope_Output && element == 0))) {
        return element > 1 ? kAudioUnitErr_InvalidElement : kAudioUnitErr_InvalidScope;
      }
      *size = sizeof(UInt32);
      *writable = true;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSize:
      *size = sizeof(UInt32);
      *writable = true;
      return kAudioHardwareNoError;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

// The control lock, except on the unit's own I/O thread inside a cycle,
// where a stop elsewhere may already hold it waiting for this cycle.
class ControlLock {
 public:
  explicit ControlLock(Unit& unit) : lock_(unit.control, std::defer_lock) {
    // Waiting here inside the cycle could deadlock: the thread holding the lock may be in
    // session->stop(), waiting for this very cycle to end.
    if (tCycle.unit != &unit) lock_.lock();
  }

 private:
  // Stays unowned when the lock was skipped, and its destructor then releases nothing.
  std::unique_lock<std::mutex> lock_;
};

const AudioObjectPropertyAddress kFrameSizeAddress{kAudioDevicePropertyBufferFrameSize,
                                                   kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

}  // namespace

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
  auto backend = currentBackend();
  HalCall call;
  call.kind = HalCallKind::AudioComponentFindNext;
  AudioComponent found = nullptr;
  detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inDesc) return kAudio_ParamError;
    // A search continues from the previous result, so any non-null start means the single
    // component was already seen and the search ends with null.
    if (inComponent != nullptr) return kAudioHardwareNoError;  // one component only
    const AudioComponentDescription& c = gHalOutput.description;
    // Zero in the description is a wildcard. A description of all zeros therefore matches, and the
    // flags fields take no part.
    auto fits = [](UInt32 wanted, UInt32 have) { return wanted == 0 || wanted == have; };
    if (fits(inDesc->componentType, c.componentType) && fits(inDesc->componentSubType, c.componentSubType) &&
        fits(inDesc->componentManufacturer, c.componentManufacturer)) {
      found = &gHalOutput;
    }
    return kAudioHardwareNoError;
  });
  return call.result == kAudioHardwareNoError ? found : nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
  auto backend = currentBackend();
  // Made before the arguments are checked so that the call can carry its serial. A failed call
  // drops the unit but uses up the number: if the first attempt fails with 1, the next unit gets
  // 2.
  auto unit = std::make_shared<Unit>(backend, gNextSerial.fetch_add(1) + 1);
  HalCall call = unitCall(HalCallKind::AudioComponentInstanceNew, unit);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (inComponent != &gHalOutput || !outInstance) return kAudio_ParamError;
    {
      std::lock_guard<std::mutex> lock(unitsMutex());
      // This reference is what keeps the unit alive between calls, until dispose erases it.
      units()[unit.get()] = unit;
    }
    *outInstance = unit.get();
    return kAudioHardwareNoError;
  });
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
  return runUnitCall(inInstance, HalCallKind::AudioComponentInstanceDispose, 0, 0, 0, [&](Unit& unit) {
    ControlLock control(unit);
    // Must come before tCycle is cleared below, because stopIo reads tCycle to learn that the
    // session has to outlive the current cycle.
    stopIo(unit);
    {
      std::lock_guard<std::mutex> lock(unit.mutex);
      unit.initialized = false;
    }
    {
      std::lock_guard<std::mutex> lock(unitsMutex());
      units().erase(inInstance);
    }
    // Disposed from inside its own cycle: the rest of the cycle must see
    // the handle as stale, as every other caller does.
    if (tCycle.unit == &unit) tCycle = CurrentCycle{};
    return kAudioHardwareNoError;
  });
}

OSStatus AudioUnitInitialize(AudioUnit inUnit) {
  return runUnitCall(inUnit, HalCallKind::AudioUnitInitialize, 0, 0, 0, [](Unit& unit) {
    std::lock_guard<std::mutex> lock(unit.mutex);
    // Only raises the flag that a start checks. No device is touched, and repeating the call
    // changes nothing.
    unit.initialized = true;
    return kAudioHardwareNoError;
  });
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
  return runUnitCall(inUnit, HalCallKind::AudioUnitUninitialize, 0, 0, 0, [](Unit& unit) {
    ControlLock control(unit);
    // Runs before mutex is taken, since stopIo locks it itself and it is not recursive. Device,
    // formats and callbacks are kept, so the unit can be initialised and started again.
    stopIo(unit);
    std::lock_guard<std::mutex> lock(unit.mutex);
    unit.initialized = false;
    return kAudioHardwareNoError;
  });
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32* outDataSize, Boolean* outWritable) {
  return runUnitCall(inUnit, HalCallKind::AudioUnitGetPropertyInfo, inID, inScope, inElement, [&](Unit&) {
    UInt32 size = 0;
    bool writable = false;
    OSStatus status = propertyInfo(inID, inScope, inElement, &size, &writable);
    if (status != kAudioHardwareNoError) return status;
    // Either out pointer may be null when the caller wants only the other answer.
    if (outDataSize) *outDataSize = size;
    if (outWritable) *outWritable = writable;
    return kAudioHardwareNoError;
  });
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
  return runUnitCall(inUnit, HalCallKind::AudioUnitGetProperty, inID, inScope, inElement, [&](Unit& unit) -> OSStatus {
    UInt32 size = 0;
    bool writable = false;
    if (OSStatus s = propertyInfo(inID, inScope, inElement, &size, &writable)) return s;
    // A unique_lock, so that the cases that query the backend can copy what they need and let go
    // first.
    std::unique_lock<std::mutex> lock(unit.mutex);
    switch (inID) {
      case kAudioUnitProperty_StreamFormat: {
        const AudioDeviceID device = unit.device;
        if (isInputClientSide(inScope, inElement) || isOutputClientSide(inScope, inElement)) {
          const bool input = isInputClientSide(inScope, inElement);
          auto set = input ? unit.inputClientFormat : unit.outputClientFormat;
          lock.unlock();
          return writeValue(unit.clientFormat(device, input, set), outData, ioDataSize);
        }
        lock.unlock();
        // The device side: element 1 input, element 0 output.
        auto f = unit.deviceFormat(device, inElement == 1);
        if (!f) return kAudioUnitErr_NoConnection;
        return writeValue(*f, outData, ioDataSize);
      }
      case kAudioUnitProperty_SetRenderCallback:
        return writeValue(unit.renderCallback, outData, ioDataSize);
      case kAudioOutputUnitProperty_SetInputCallback:
        return writeValue(unit.inputCallback, outData, ioDataSize);
      case kAudioOutputUnitProperty_CurrentDevice:
        return writeValue(unit.device, outData, ioDataSize);
      case kAudioOutputUnitProperty_IsRunning:
        return writeValue(UInt32(unit.running ? 1 : 0), outData, ioDataSize);
      case kAudioOutputUnitProperty_EnableIO:
        return writeValue(UInt32((inElement == 1 ? unit.inputEnabled : unit.outputEnabled) ? 1 : 0), outData,
                          ioDataSize);
      case kAudioDevicePropertyBufferFrameSize: {
        const AudioDeviceID device = unit.device;
        const std::optional<UInt32> requested = unit.requestedFrames;
        lock.unlock();
        if (device == kAudioObjectUnknown) {
          // With no device bound, the requested size is the only answer available. Once one is
          // bound, the device's actual size is reported, even if it differs from the request.
          if (!requested) return kAudioUnitErr_NoConnection;
          return writeValue(*requested, outData, ioDataSize);
        }
        PropertyValue value;
        if (OSStatus s = unit.backend->getProperty(device, kFrameSizeAddress, &value)) return s;
        const auto* frames = std::get_if<UInt32>(&value);
        if (!frames) return kAudioHardwareUnspecifiedError;
        return writeValue(*frames, outData, ioDataSize);
      }
    }
    return kAudioUnitErr_InvalidProperty;
  });
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
  return runUnitCall(inUnit, HalCallKind::AudioUnitSetProperty, inID, inScope, inElement, [&](Unit& unit) -> OSStatus {
    UInt32 size = 0;
    bool writable = false;
    if (OSStatus s = propertyInfo(inID, inScope, inElement, &size, &writable)) return s;
    if (!writable) return kAudioUnitErr_PropertyNotWritable;
    // The size must match exactly, whereas AudioUnitGetProperty accepts a larger buffer.
    if (!inData || inDataSize != size) return kAudioUnitErr_InvalidPropertyValue;
    switch (inID) {
      case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription f;
        std::memcpy(&f, inData, sizeof f);
        if (!usableClientFormat(f)) return kAudioUnitErr_FormatNotSupported;
        // A running I/O keeps the channel counts fixed at its start, so a new format takes effect
        // at the next start.
        std::lock_guard<std::mutex> lock(unit.mutex);
        (isInputClientSide(inScope, inElement) ? unit.inputClientFormat : unit.outputClientFormat) = f;
        return kAudioHardwareNoError;
      }
      case kAudioUnitProperty_SetRenderCallback:
      case kAudioOutputUnitProperty_SetInputCallback: {
        AURenderCallbackStruct cb;
        std::memcpy(&cb, inData, sizeof cb);
        // Unlike formats, callbacks are copied afresh by every cycle, so a change made while
        // running applies from the next cycle.
        std::lock_guard<std::mutex> lock(unit.mutex);
        (inID == kAudioUnitProperty_SetRenderCallback ? unit.renderCallback : unit.inputCallback) = cb;
        return kAudioHardwareNoError;
      }
      case kAudioOutputUnitProperty_CurrentDevice: {
        AudioDeviceID device = kAudioObjectUnknown;
        readValue(inData, inDataSize, &device);
        const AudioObjectPropertyAddress alive{kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
        // Tests that the device has the property, not what its value is. A refused device leaves
        // the earlier binding in place, and a running I/O stays on the device it was started with.
        if (device == kAudioObjectUnknown || device == kAudioObjectSystemObject ||
            !unit.backend->hasProperty(device, alive)) {
          return kAudioHardwareBadDeviceError;
        }
        std::optional<UInt32> requested;
        {
          std::lock_guard<std::mutex> lock(unit.mutex);
          unit.device = device;
          requested = unit.requestedFrames;
        }
        // A buffer size asked for before the device was chosen applies to it.
        if (requested) unit.backend->setProperty(device, kFrameSizeAddress, PropertyValue{*requested});
        return kAudioHardwareNoError;
      }
      case kAudioOutputUnitProperty_EnableIO: {
        UInt32 on = 0;
        readValue(inData, inDataSize, &on);
        std::lock_guard<std::mutex> lock(unit.mutex);
        (inElement == 1 ? unit.inputEnabled : unit.outputEnabled) = on != 0;
        return kAudioHardwareNoError;
      }
      case kAudioDevicePropertyBufferFrameSize: {
        UInt32 frames = 0;
        readValue(inData, inDataSize, &frames);
        if (frames == 0) return kAudioUnitErr_InvalidPropertyValue;
        AudioDeviceID device;
        {
          std::lock_guard<std::mutex> lock(unit.mutex);
          device = unit.device;
          // Stored before the device is asked, so the request survives a refusal and is tried
          // again at the next binding or start.
          unit.requestedFrames = frames;
        }
        if (device == kAudioObjectUnknown) return kAudioHardwareNoError;
        return unit.backend->setProperty(device, kFrameSizeAddress, PropertyValue{frames});
      }
    }
    return kAudioUnitErr_InvalidProperty;
  });
}

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
  auto body = [&](Unit& unit) -> OSStatus {
    // Input exists only during the unit's own cycle and on that thread. Any other caller, or a
    // cycle without input, is turned away here.
    if (tCycle.unit != &unit || !tCycle.input) return kAudioUnitErr_CannotDoInCurrentContext;
    if (inOutputBusNumber != 1) return kAudioUnitErr_InvalidElement;
    if (!ioData || ioData->mNumberBuffers < 1) return kAudio_ParamError;
    if (inNumberFrames > tCycle.frames) return kAudioUnitErr_TooManyFramesToProcess;
    AudioBuffer& buffer = ioData->mBuffers[0];
    // For 256 frames of stereo this is 256 * 2 * 4 = 2048 bytes. A caller's buffer must hold at
    // least that much, and mDataByteSize is set to it on success.
    const UInt32 bytes = inNumberFrames * tCycle.channels * UInt32(sizeof(float));
    if (!buffer.mData) {
      // No buffer of the caller's: it reads the cycle's own input in place.
      buffer.mData = const_cast<float*>(tCycle.input);
    } else {
      if (buffer.mDataByteSize < bytes) return kAudioUnitErr_TooManyFramesToProcess;
      std::memcpy(buffer.mData, tCycle.input, bytes);
    }
    buffer.mDataByteSize = bytes;
    return kAudioHardwareNoError;
  };
  // From inside the unit's own cycle the unit is alive and kept by the
  // cycle, so the table of live units need not be asked.
  if (inUnit != nullptr && tCycle.unit == inUnit) {
    // Only the raw handle is at hand, so unitCall gets null and the serial is filled in on the
    // next line.
    HalCall call = unitCall(HalCallKind::AudioUnitRender, nullptr, 0, 0, inOutputBusNumber);
    call.unit = inUnit->serial;
    return detail::runCall(*inUnit->backend, call, [&] { return body(*inUnit); });
  }
  // Outside the unit's cycle this always ends in an error: a stale handle gives kAudio_ParamError,
  // and a live unit fails the context check in the body.
  return runUnitCall(inUnit, HalCallKind::AudioUnitRender, 0, 0, inOutputBusNumber, body);
}

OSStatus AudioOutputUnitStart(AudioUnit ci) {
  return runUnitCall(ci, HalCallKind::AudioOutputUnitStart, 0, 0, 0, [&](Unit& unit) -> OSStatus {
    // Held to the end of the start, so a stop from another thread cannot slip in between opening
    // the session and storing it.
    ControlLock control(unit);
    IoRequest request;
    {
      std::lock_guard<std::mutex> lock(unit.mutex);
      if (!unit.initialized) return kAudioUnitErr_Uninitialized;
      // Starting a running unit succeeds and changes nothing; settings altered since then wait for
      // a stop and a new start.
      if (unit.running) return kAudioHardwareNoError;
      if (unit.device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
      if (!unit.inputEnabled && !unit.outputEnabled) return kAudioUnitErr_NoConnection;
      request.device = unit.device;
      request.input = unit.inputEnabled;
      request.output = unit.outputEnabled;
      request.unit = unit.serial;
    }
    const auto clientSet = [&] {
      std::lock_guard<std::mutex> lock(unit.mutex);
      return std::make_pair(unit.inputClientFormat, unit.outputClientFormat);
    }();
    if (request.input) {
      // An enabled direction that the device lacks fails the whole start, for example input
      // enabled on an output-only device.
      if (!unit.deviceFormat(request.device, true)) return kAudioUnitErr_NoConnection;
      const auto f = unit.clientFormat(request.device, true, clientSet.first);
      request.inputFormat = IoFormat{f.mSampleRate, f.mChannelsPerFrame};
    }
    if (request.output) {
      if (!unit.deviceFormat(request.device, false)) return kAudioUnitErr_NoConnection;
      const auto f = unit.clientFormat(request.device, false, clientSet.second);
      request.outputFormat = IoFormat{f.mSampleRate, f.mChannelsPerFrame};
    }
    std::optional<UInt32> requested;
    {
      std::lock_guard<std::mutex> lock(unit.mutex);
      requested = unit.requestedFrames;
    }
    if (requested) unit.backend->setProperty(request.device, kFrameSizeAddress, PropertyValue{*requested});
    PropertyValue frames;
    // Reads the size back instead of relying on the request, because the device has the last word
    // on its period.
    if (OSStatus s = unit.backend->getProperty(request.device, kFrameSizeAddress, &frames)) return s;
    const auto* n = std::get_if<UInt32>(&frames);
    if (!n || *n == 0) return kAudioHardwareUnspecifiedError;
    request.framesPerCycle = *n;
    if (request.output && !request.input) {
      // The output side converts rate: its client is asked for one device
      // period counted at the client's own rate (441 device frames at
      // 44.1 kHz are 480 at 48 kHz).
      const auto device = unit.deviceFormat(request.device, false);
      const Float64 clientRate = request.outputFormat.sampleRate;
      if (device && device->mSampleRate > 0 && clientRate > 0 && device->mSampleRate != clientRate) {
        // In the other direction, 512 device frames at 48 kHz for a 44.1 kHz client come to 470.4
        // and round to 470. A result of 0 is raised to 1 so that a cycle is never empty.
        const auto frames = static_cast<UInt32>(std::llround(*n * clientRate / device->mSampleRate));
        request.framesPerCycle = frames == 0 ? 1 : frames;
      }
    }

    std::unique_ptr<IoSession> session;
    if (OSStatus s = unit.backend->openIo(request, &unit, &session)) return s;
    {
      // These must be in place before session->start(), because the first cycle may run before
      // that call returns and it reads all three.
      std::lock_guard<std::mutex> lock(unit.mutex);
      unit.inputChannels = request.inputFormat.channels;
      unit.outputChannels = request.outputFormat.channels;
      unit.clock = dispatch::currentClock();
    }
    // On failure the local session is destroyed on return, and the unit still counts as stopped.
    if (OSStatus s = session->start()) return s;
    std::lock_guard<std::mutex> lock(unit.mutex);
    unit.session = std::move(session);
    unit.running = true;
    return kAudioHardwareNoError;
  });
}

OSStatus AudioOutputUnitStop(AudioUnit ci) {
  return runUnitCall(ci, HalCallKind::AudioOutputUnitStop, 0, 0, 0, [&](Unit& unit) -> OSStatus {
    ControlLock control(unit);
    // Stopping a unit that is not running also succeeds. The initialized flag is left alone, so a
    // start may follow directly.
    stopIo(unit);
    return kAudioHardwareNoError;
  });
}

}  // namespace platform::audio
