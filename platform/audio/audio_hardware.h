#pragma once

// The hardware object model: the system object (device list, default input
// and output) and the devices, read and written by address. Every call is
// synchronous, callable from any thread (an I/O callback and a listener
// included), and goes to the installed backend (backend.h).

#include "platform/audio/audio_types.h"

namespace platform::audio {

// Whether the object has the property at that address.
Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress);

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable);

// Byte size of the property's value (for a buffer list, of the whole list).
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);

// Reads the value into outData; ioDataSize gives the room and returns the
// bytes written. Arrays are cut to whole entries that fit; a fixed-size
// value needs its full size (kAudioHardwareBadPropertySizeError otherwise),
// and so does a buffer list (ask its size first: it has one buffer per
// stream); a C text is cut and ended with NUL; a text object needs room
// for a std::string.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* ioDataSize,
                                    void* outData);

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32 inDataSize,
                                    const void* inData);

// Sets a property of the system object on the global scope, main element
// (the default input or output device).
OSStatus AudioHardwareSetProperty(AudioObjectPropertySelector inPropertyID, UInt32 inPropertyDataSize,
                                  const void* inPropertyData);

// A listener gets the object and the changed addresses and returns a status
// that is ignored. It runs on the layer's notification thread, never on an
// I/O or backend thread, and may make any call of this layer.
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
                                                     const AudioObjectPropertyAddress* inAddresses,
                                                     void* inClientData);

// Registers (object, address, proc, client data); the address may use the
// wildcards of selector, scope and element. The same four registered twice
// stay one registration.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData);

// Removes the registration of exactly those four. After it returns the
// listener is not called again for it (unless the caller is that listener,
// whose running call finishes). Unknown: kAudioHardwareIllegalOperationError.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData);

// Label of the serial queue the listeners run on.
inline constexpr const char* kAudioNotificationQueueLabel = "platform.audio.notification";

// Waits until every listener call caused by changes reported before this
// call has run. Must not be called from a listener.
void AudioHardwareFlushListeners();

}  // namespace platform::audio
