/*
 * Holds the backend that the whole process uses, prints calls for the operation log, and passes a
 * backend's property changes on to the installed handler. currentBackend creates the PulseAudio
 * backend on demand and setBackend swaps in another; both work under one selection mutex, and a
 * newly installed backend is attached and restarts unit numbering. Handlers are guarded by a
 * second mutex that is held only while the pointer is copied or replaced, never while a handler
 * runs.
 */
#include "platform/audio/backend.h"

#include "platform/audio/hal_internal.h"
#include "platform/audio/pulse/pulse_backend.h"

#include <mutex>

namespace platform::audio {

const char* halCallName(HalCallKind kind) {
  switch (kind) {
    case HalCallKind::AudioObjectHasProperty: return "AudioObjectHasProperty";
    case HalCallKind::AudioObjectIsPropertySettable: return "AudioObjectIsPropertySettable";
    case HalCallKind::AudioObjectGetPropertyDataSize: return "AudioObjectGetPropertyDataSize";
    case HalCallKind::AudioObjectGetPropertyData: return "AudioObjectGetPropertyData";
    case HalCallKind::AudioObjectSetPropertyData: return "AudioObjectSetPropertyData";
    case HalCallKind::AudioHardwareSetProperty: return "AudioHardwareSetProperty";
    case HalCallKind::AudioObjectAddPropertyListener: return "AudioObjectAddPropertyListener";
    case HalCallKind::AudioObjectRemovePropertyListener: return "AudioObjectRemovePropertyListener";
    case HalCallKind::AudioComponentFindNext: return "AudioComponentFindNext";
    case HalCallKind::AudioComponentInstanceNew: return "AudioComponentInstanceNew";
    case HalCallKind::AudioComponentInstanceDispose: return "AudioComponentInstanceDispose";
    case HalCallKind::AudioUnitInitialize: return "AudioUnitInitialize";
    case HalCallKind::AudioUnitUninitialize: return "AudioUnitUninitialize";
    case HalCallKind::AudioUnitGetPropertyInfo: return "AudioUnitGetPropertyInfo";
    case HalCallKind::AudioUnitGetProperty: return "AudioUnitGetProperty";
    case HalCallKind::AudioUnitSetProperty: return "AudioUnitSetProperty";
    case HalCallKind::AudioUnitRender: return "AudioUnitRender";
    case HalCallKind::AudioOutputUnitStart: return "AudioOutputUnitStart";
    case HalCallKind::AudioOutputUnitStop: return "AudioOutputUnitStop";
  }
  // Reached only by a value outside the enum. With no default label, a compiler that checks
  // switches can point out an enumerator without a name.
  return "?";
}

namespace {

// Falls back to decimal when the code has no four-character text, so unit property 2003 prints as
// "2003".
std::string codeText(UInt32 code) {
  std::string text = fourCharText(code);
  return text.empty() ? std::to_string(code) : text;
}

// Relies on the order of HalCallKind: everything from AudioComponentInstanceNew on addresses a
// unit. A new object call must be declared before that enumerator, or toString would print a unit
// number for it.
bool isUnitCall(HalCallKind kind) {
  return kind >= HalCallKind::AudioComponentInstanceNew;
}

bool isUnitPropertyCall(HalCallKind kind) {
  return kind == HalCallKind::AudioUnitGetPropertyInfo || kind == HalCallKind::AudioUnitGetProperty ||
         kind == HalCallKind::AudioUnitSetProperty;
}

}  // namespace

std::string HalCall::toString() const {
  std::string line = halCallName(kind);
  // Tested first because isUnitCall is false for it, and the object branch would print an address
  // that the call does not have.
  if (kind == HalCallKind::AudioComponentFindNext) {
    // nothing addressed
  } else if (isUnitCall(kind)) {
    line += " unit" + std::to_string(unit);
    if (isUnitPropertyCall(kind)) {
      line += " " + codeText(unitProperty) + "/" + std::to_string(unitScope) + "/" + std::to_string(unitElement);
    }
  } else {
    line += " " + std::to_string(object) + " " + codeText(address.mSelector) + "/" + codeText(address.mScope) + "/" +
            std::to_string(address.mElement);
  }
  line += " -> " + statusText(result);
  return line;
}

OSStatus Backend::callStarting(const HalCall&) { return kAudioHardwareNoError; }

void Backend::callEnded(const HalCall&) {}

namespace {
// One mutex serves the handlers of all backends.
std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void Backend::setChangeHandler(ChangeHandler handler) {
  // An empty function becomes a null pointer, so reportChange has only the pointer to test.
  auto shared = handler ? std::make_shared<ChangeHandler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(handlerMutex());
  handler_ = std::move(shared);
}

void Backend::reportChange(AudioObjectID object, std::vector<AudioObjectPropertyAddress> changed) {
  std::shared_ptr<ChangeHandler> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex());
    // The copy keeps the handler alive if it is replaced during the call. Calling it unlocked also
    // lets it call setChangeHandler without deadlock, but a replaced handler may still be running
    // after setChangeHandler returns.
    handler = handler_;
  }
  if (handler) (*handler)(object, std::move(changed));
}

namespace {

std::mutex& selectionMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference to the shared slot, so callers must hold selectionMutex for as long as they
// use it.
std::shared_ptr<Backend>& installed() {
  static std::shared_ptr<Backend> backend;
  return backend;
}

}  // namespace

std::shared_ptr<Backend> currentBackend() {
  std::lock_guard<std::mutex> lock(selectionMutex());
  if (!installed()) {
    installed() = createPulseAudioBackend();
    // Runs with selectionMutex held, and that mutex is not recursive: attaching must not call
    // currentBackend or setBackend.
    detail::attachBackend(installed());
    detail::resetUnitSerials();
  }
  return installed();
}

std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(selectionMutex());
  // The move leaves the slot null. If nothing was installed yet, previous is null too, and handing
  // that back later simply selects the default on next use.
  std::shared_ptr<Backend> previous = std::move(installed());
  detail::detachBackend(previous);
  installed() = std::move(backend);
  detail::attachBackend(installed());
  detail::resetUnitSerials();
  return previous;
}

}  // namespace platform::audio
