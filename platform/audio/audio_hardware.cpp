/*
 * Implements the audio object property calls on top of a Backend and tells listeners about
 * changes. Each property or listener call fills a HalCall and runs its body through
 * detail::runCall, where arguments are checked and values pass between raw bytes and PropertyValue
 * by encode and decode. Changes travel the other way: the backend's change handler posts them to
 * Listeners, which delivers them on a serial queue. Listener procs run without the mutex held, and
 * removing a listener waits for a call of it that is under way.
 */
#include "platform/audio/audio_hardware.h"

#include "platform/audio/backend.h"
#include "platform/audio/hal_internal.h"
#include "platform/dispatch/queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {

namespace {

// ---- listeners ----------------------------------------------------------

struct Registration {
  // Object, address, proc and client data together identify a registration. The serial tells apart
  // a registration that was removed and then added again with the same four values.
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  AudioObjectPropertyListenerProc proc;
  void* clientData;
  UInt64 serial;
};

// A wildcard on either side matches, so a listener can register for a wildcard and a backend can
// report one.
bool fieldMatches(UInt32 registered, UInt32 changed, UInt32 wildcard) {
  return registered == wildcard || changed == wildcard || registered == changed;
}

bool addressMatches(const AudioObjectPropertyAddress& registered, const AudioObjectPropertyAddress& changed) {
  return fieldMatches(registered.mSelector, changed.mSelector, kAudioObjectPropertySelectorWildcard) &&
         fieldMatches(registered.mScope, changed.mScope, kAudioObjectPropertyScopeWildcard) &&
         fieldMatches(registered.mElement, changed.mElement, kAudioObjectPropertyElementWildcard);
}

class Listeners {
 public:
  // Queued deliveries hold a plain pointer to this object, so it must not be destroyed.
  static Listeners& instance() {
    static Listeners* listeners = new Listeners();  // lives past static destruction
    return *listeners;
  }

  OSStatus add(AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerProc proc,
               void* clientData) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding the same four values again succeeds without a second entry and keeps the old serial,
    // so a single remove ends it.
    if (find(object, address, proc, clientData) != registrations_.end()) return kAudioHardwareNoError;
    registrations_.push_back(Registration{object, address, proc, clientData, ++nextSerial_});
    return kAudioHardwareNoError;
  }

  OSStatus remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                  AudioObjectPropertyListenerProc proc, void* clientData) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = find(object, address, proc, clientData);
    if (it == registrations_.end()) return kAudioHardwareIllegalOperationError;
    // The serial is copied first because erase invalidates the iterator. Erasing before the wait
    // also keeps deliver from starting this registration again.
    const UInt64 serial = it->serial;
    registrations_.erase(it);
    // A call of that registration under way on the notification thread ends
    // before the removal returns, unless the caller is that call.
    if (std::this_thread::get_id() != notifyThread_) {
      // The wait releases the mutex, which deliver needs to reset running_. It ends as soon as
      // another serial or none is running, so other listeners do not hold it up. On the
      // notification thread the same wait would block the very call it waits for.
      idle_.wait(lock, [&] { return running_ != serial; });
    }
    return kAudioHardwareNoError;
  }

  void post(AudioObjectID object, std::vector<AudioObjectPropertyAddress> changed) {
    if (changed.empty()) return;
    // Only listeners registered before the change hear of it.
    UInt64 newest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // With serials 1 and 2 registered, newest is 2; a listener added as 3 before the delivery
      // runs is left out.
      newest = nextSerial_;
    }
    // The addresses move into the queued block, and the caller does not wait for the listeners.
    queue()->async([this, object, newest, changed = std::move(changed)] { deliver(object, newest, changed); });
  }

  // The queue is serial, so the empty block runs after the deliveries queued before it, and sync
  // returns once it has run.
  void flush() { queue()->sync([] {}); }

 private:
  Listeners() = default;

  // The caller must hold mutex_. The address is compared exactly, without wildcards, so a wildcard
  // registration is removed by passing the same wildcard address.
  std::vector<Registration>::iterator find(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                           AudioObjectPropertyListenerProc proc, void* clientData) {
    return std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
      return r.object == object && r.address == address && r.proc == proc && r.clientData == clientData;
    });
  }

  const std::shared_ptr<dispatch::Queue>& queue() {
    // The queue is created at the first post or flush, once even if several threads get here
    // together.
    std::call_once(queueOnce_, [this] { queue_ = dispatch::createSerialQueue(kAudioNotificationQueueLabel); });
    return queue_;
  }

  bool registered(UInt64 serial) const {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const Registration& r) { return r.serial == serial; });
  }

  // Runs on the queue. It works on a copy of the matching registrations, so procs may add or
  // remove listeners while the loop goes on.
  void deliver(AudioObjectID object, UInt64 newest, const std::vector<AudioObjectPropertyAddress>& changed) {
    std::vector<Registration> targets;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Lets remove recognise a call that comes from inside a listener.
      notifyThread_ = std::this_thread::get_id();
      for (const Registration& r : registrations_) {
        if (r.object == object && r.serial <= newest) targets.push_back(r);
      }
    }
    for (const Registration& r : targets) {
      // A proc gets one call with all of its matching addresses, not one call per address.
      std::vector<AudioObjectPropertyAddress> matching;
      for (const AudioObjectPropertyAddress& a : changed) {
        if (addressMatches(r.address, a)) matching.push_back(a);
      }
      if (matching.empty()) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The test and the store to running_ share one lock. A concurrent remove therefore either
        // erases first and the call is skipped, or finds the serial in running_ and waits.
        if (!registered(r.serial)) continue;  // removed by an earlier listener
        running_ = r.serial;
      }
      // The mutex is free here; a proc that calls add or remove would otherwise block on it.
      r.proc(object, static_cast<UInt32>(matching.size()), matching.data(), r.clientData);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset under the mutex, so that a remove between its test and its sleep cannot miss the
        // change.
        running_ = 0;
      }
      idle_.notify_all();
    }
  }

  // Guards registrations_, nextSerial_, running_ and notifyThread_. The queue is covered by
  // queueOnce_ instead.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Registration> registrations_;
  // Incremented before use, so serials start at 1.
  UInt64 nextSerial_ = 0;
  // Serial of the registration whose proc is being called; 0 means none, which no registration
  // has.
  UInt64 running_ = 0;
  std::thread::id notifyThread_;
  std::once_flag queueOnce_;
  std::shared_ptr<dispatch::Queue> queue_;
};

// ---- property values as bytes -------------------------------------------

bool isTextObject(AudioObjectPropertySelector selector) {
  return selector == kAudioDevicePropertyDeviceUID || selector == kAudioObjectPropertyName;
}

// Gives the size encode needs to write the whole value, so the two must change together. Three
// object ids take 12 bytes and the text "abc" takes 4 with its terminator.
UInt32 valueSize(AudioObjectPropertySelector selector, const PropertyValue& value) {
  struct Size {
    AudioObjectPropertySelector selector;
    UInt32 operator()(std::monostate) const { return 0; }
    UInt32 operator()(UInt32) const { return 4; }
    UInt32 operator()(Float32) const { return 4; }
    UInt32 operator()(Float64) const { return 8; }
    UInt32 operator()(const std::string& text) const {
      return isTextObject(selector) ? UInt32(sizeof(std::string)) : UInt32(text.size() + 1);
    }
    UInt32 operator()(const std::vector<AudioObjectID>& ids) const { return UInt32(ids.size() * 4); }
    UInt32 operator()(const AudioStreamBasicDescription&) const { return 40; }
    UInt32 operator()(const StreamConfiguration& c) const {
      return audioBufferListSize(static_cast<UInt32>(c.channelsPerBuffer.size()));
    }
  };
  return std::visit(Size{selector}, value);
}

// ioDataSize is the capacity on entry and the bytes written on return. A larger buffer is fine; a
// smaller one fails and is left untouched.
template <typename T>
OSStatus writeFixed(const T& v, UInt32* ioDataSize, void* outData) {
  if (*ioDataSize < sizeof(T)) return kAudioHardwareBadPropertySizeError;
  std::memcpy(outData, &v, sizeof(T));
  *ioDataSize = sizeof(T);
  return kAudioHardwareNoError;
}

// What happens to a short buffer depends on the kind of value: fixed values, string objects and
// buffer lists fail, while id lists and plain text are cut to fit.
OSStatus encode(AudioObjectPropertySelector selector, const PropertyValue& value, UInt32* ioDataSize,
                void* outData) {
  if (const auto* v = std::get_if<UInt32>(&value)) return writeFixed(*v, ioDataSize, outData);
  if (const auto* v = std::get_if<Float32>(&value)) return writeFixed(*v, ioDataSize, outData);
  if (const auto* v = std::get_if<Float64>(&value)) return writeFixed(*v, ioDataSize, outData);
  if (const auto* v = std::get_if<AudioStreamBasicDescription>(&value)) return writeFixed(*v, ioDataSize, outData);
  if (const auto* ids = std::get_if<std::vector<AudioObjectID>>(&value)) {
    // Rounds down to whole ids: a capacity of 10 bytes yields at most 2 ids and reports 8.
    const size_t n = std::min<size_t>(ids->size(), *ioDataSize / 4);
    if (n > 0) std::memcpy(outData, ids->data(), n * 4);
    *ioDataSize = static_cast<UInt32>(n * 4);
    return kAudioHardwareNoError;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (isTextObject(selector)) {
      // outData must point at a constructed std::string, because the text is assigned to it and
      // not copied as bytes.
      if (*ioDataSize < sizeof(std::string)) return kAudioHardwareBadPropertySizeError;
      *static_cast<std::string*>(outData) = *text;
      *ioDataSize = sizeof(std::string);
      return kAudioHardwareNoError;
    }
    // Also keeps the subtraction below from wrapping around at 0.
    if (*ioDataSize == 0) return kAudioHardwareBadPropertySizeError;
    // One byte is kept for the terminator: with a capacity of 4, "speaker" becomes "spe" and 4 is
    // reported.
    const size_t n = std::min<size_t>(text->size(), *ioDataSize - 1);
    std::memcpy(outData, text->data(), n);
    static_cast<char*>(outData)[n] = '\0';
    *ioDataSize = static_cast<UInt32>(n + 1);
    return kAudioHardwareNoError;
  }
  if (const auto* config = std::get_if<StreamConfiguration>(&value)) {
    // The whole list or nothing: a reply too small for every buffer fails.
    const UInt32 buffers = static_cast<UInt32>(config->channelsPerBuffer.size());
    const UInt32 size = audioBufferListSize(buffers);
    if (*ioDataSize < size) return kAudioHardwareBadPropertySizeError;
    // Just the buffer count and the channel numbers are filled in below, so the other fields of
    // the list stay zero.
    std::memset(outData, 0, size);
    auto* list = static_cast<AudioBufferList*>(outData);
    list->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i) list->mBuffers[i].mNumberChannels = config->channelsPerBuffer[i];
    *ioDataSize = size;
    return kAudioHardwareNoError;
  }
  // Reached when the value holds no data.
  return kAudioHardwareUnknownPropertyError;
}

// Unlike writeFixed, this wants the exact size. memcpy is used because data need not be aligned
// for T.
template <typename T>
OSStatus readFixed(UInt32 size, const void* data, PropertyValue* value) {
  if (size != sizeof(T)) return kAudioHardwareBadPropertySizeError;
  T v;
  std::memcpy(&v, data, sizeof(T));
  *value = v;
  return kAudioHardwareNoError;
}

// The selector decides the type, and the caller's size must agree with it: 4 bytes for the nominal
// sample rate fail, as a Float64 takes 8. Selectors not listed, such as the device UID or the
// object name, cannot be set through this path.
OSStatus decode(AudioObjectPropertySelector selector, UInt32 size, const void* data, PropertyValue* value) {
  switch (selector) {
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice:
    case kAudioDevicePropertyBufferFrameSize:
    case kAudioDevicePropertyMute:
    case kAudioDevicePropertyTransportType:
      return readFixed<UInt32>(size, data, value);
    case kAudioDevicePropertyVolumeScalar:
      return readFixed<Float32>(size, data, value);
    case kAudioDevicePropertyNominalSampleRate:
      return readFixed<Float64>(size, data, value);
    case kAudioDevicePropertyStreamFormat:
      return readFixed<AudioStreamBasicDescription>(size, data, value);
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

// A null address leaves the default one in place, so a call with bad arguments can still be
// described.
HalCall objectCall(HalCallKind kind, AudioObjectID object, const AudioObjectPropertyAddress* address) {
  HalCall call;
  call.kind = kind;
  call.object = object;
  if (address) call.address = *address;
  return call;
}

}  // namespace

namespace detail {

void attachBackend(const std::shared_ptr<Backend>& backend) {
  if (!backend) return;
  // The handler just queues the change, so listeners do not run inside the backend's own call.
  backend->setChangeHandler([](AudioObjectID object, std::vector<AudioObjectPropertyAddress> changed) {
    Listeners::instance().post(object, std::move(changed));
  });
}

// Stops new changes from being posted. Deliveries already in the queue still run.
void detachBackend(const std::shared_ptr<Backend>& backend) {
  if (backend) backend->setChangeHandler(nullptr);
}

}  // namespace detail

// Arguments are checked inside the body, so a call with a null address goes through runCall as
// well; the functions below do the same. A null address, a failed call and an absent property all
// come back as false.
Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectHasProperty, inObjectID, inAddress);
  bool has = false;
  detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inAddress) return kAudio_ParamError;
    has = backend->hasProperty(inObjectID, *inAddress);
    return kAudioHardwareNoError;
  });
  return call.result == kAudioHardwareNoError && has;
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectIsPropertySettable, inObjectID, inAddress);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inAddress || !outIsSettable) return kAudio_ParamError;
    bool settable = false;
    OSStatus status = backend->isPropertySettable(inObjectID, *inAddress, &settable);
    // The caller's variable is written on success alone.
    if (status == kAudioHardwareNoError) *outIsSettable = settable;
    return status;
  });
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32, const void*, UInt32* outDataSize) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectGetPropertyDataSize, inObjectID, inAddress);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inAddress || !outDataSize) return kAudio_ParamError;
    PropertyValue value;
    // The value is fetched whole just to be measured. A later data call fetches it again, so a
    // list may have grown in between and is then cut to the caller's buffer.
    OSStatus status = backend->getProperty(inObjectID, *inAddress, &value);
    if (status != kAudioHardwareNoError) return status;
    *outDataSize = valueSize(inAddress->mSelector, value);
    return kAudioHardwareNoError;
  });
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32* ioDataSize, void* outData) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectGetPropertyData, inObjectID, inAddress);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inAddress || !ioDataSize || !outData) return kAudio_ParamError;
    PropertyValue value;
    OSStatus status = backend->getProperty(inObjectID, *inAddress, &value);
    if (status != kAudioHardwareNoError) return status;
    // ioDataSize must hold the buffer's capacity on entry and is updated to the bytes written.
    return encode(inAddress->mSelector, value, ioDataSize, outData);
  });
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32 inDataSize, const void* inData) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectSetPropertyData, inObjectID, inAddress);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inAddress || !inData) return kAudio_ParamError;
    PropertyValue value;
    // Decoding comes first, so a wrong size or an unsupported selector does not reach the backend.
    OSStatus status = decode(inAddress->mSelector, inDataSize, inData, &value);
    if (status != kAudioHardwareNoError) return status;
    return backend->setProperty(inObjectID, *inAddress, value);
  });
}

OSStatus AudioHardwareSetProperty(AudioObjectPropertySelector inPropertyID, UInt32 inPropertyDataSize,
                                  const void* inPropertyData) {
  auto backend = currentBackend();
  // This call takes no object or address, so the selector is applied to the system object with
  // global scope and main element.
  const AudioObjectPropertyAddress address{inPropertyID, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  HalCall call = objectCall(HalCallKind::AudioHardwareSetProperty, kAudioObjectSystemObject, &address);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inPropertyData) return kAudio_ParamError;
    PropertyValue value;
    OSStatus status = decode(inPropertyID, inPropertyDataSize, inPropertyData, &value);
    if (status != kAudioHardwareNoError) return status;
    return backend->setProperty(kAudioObjectSystemObject, address, value);
  });
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectAddPropertyListener, inObjectID, inAddress);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    // Client data may be null, but the proc may not.
    if (!inAddress || !inListener) return kAudio_ParamError;
    return Listeners::instance().add(inObjectID, *inAddress, inListener, inClientData);
  });
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData) {
  auto backend = currentBackend();
  HalCall call = objectCall(HalCallKind::AudioObjectRemovePropertyListener, inObjectID, inAddress);
  return detail::runCall(*backend, call, [&]() -> OSStatus {
    if (!inAddress || !inListener) return kAudio_ParamError;
    // Unless called on the notification thread, this returns when no call of the listener is
    // running, so the caller can then release its client data.
    return Listeners::instance().remove(inObjectID, *inAddress, inListener, inClientData);
  });
}

// Blocks until the changes posted before this call have been delivered.
void AudioHardwareFlushListeners() { Listeners::instance().flush(); }

}  // namespace platform::audio
