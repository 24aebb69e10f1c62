#pragma once

// HAL output units: one unit binds one device and runs its I/O cycles on a
// thread of its own (never the caller's, never a backend event thread).
// A cycle is exactly the device's buffer frame size
// (kAudioDevicePropertyBufferFrameSize at the time of AudioOutputUnitStart).
//
// Elements and scopes as the platform's output unit has them: element 1 is
// the input side (its output scope is what the application reads, its input
// scope the device), element 0 the output side (its input scope is what the
// application renders, its output scope the device). Client formats are
// interleaved packed 32-bit float; a client side not set follows the
// device's format. Properties set while a unit runs apply at its next start
// (the callbacks at once).

#include "platform/audio/audio_types.h"

namespace platform::audio {

struct OpaqueAudioComponent;
struct OpaqueAudioComponentInstance;
using AudioComponent = OpaqueAudioComponent*;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitRenderActionFlags = UInt32;

struct AudioComponentDescription {
  UInt32 componentType = 0;
  UInt32 componentSubType = 0;
  UInt32 componentManufacturer = 0;
  UInt32 componentFlags = 0;
  UInt32 componentFlagsMask = 0;
};

inline constexpr UInt32 kAudioUnitType_Output = fourCC("auou");
inline constexpr UInt32 kAudioUnitSubType_HALOutput = fourCC("ahal");
inline constexpr UInt32 kAudioUnitManufacturer_Apple = fourCC("appl");

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// AudioStreamBasicDescription per scope and element.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
// AURenderCallbackStruct, global scope, element 0: fills the output side.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
// AudioDeviceID, global scope, element 0.
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
// UInt32, read only: 1 between start and stop.
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_IsRunning = 2001;
// UInt32 0/1: input scope element 1 (input side, off by default), output
// scope element 0 (output side, on by default).
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
// AURenderCallbackStruct, global scope, element 1: told once per cycle that
// input is ready; the callback reads it with AudioUnitRender (bus 1).
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;
// kAudioDevicePropertyBufferFrameSize (UInt32 'fsiz') on the unit reads and
// writes the current device's buffer frame size, any scope, element 0; a
// size set before the device (or on a device changed later) is applied to
// the device the unit binds and again at start.

inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;

inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData);

struct AURenderCallbackStruct {
  AURenderCallback inputProc = nullptr;
  void* inputProcRefCon = nullptr;
};

// The first component after inComponent (null: from the start) matching the
// description; zero fields match anything. Null when none.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Stops and releases the unit; a null or disposed unit gives kAudio_ParamError.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);

OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32* outDataSize, Boolean* outWritable);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);

// Inside the input callback: copies the cycle's input (bus 1) into the
// first buffer of ioData, interleaved in the client format of the input
// side, and sets its mDataByteSize. Outside a cycle:
// kAudioUnitErr_CannotDoInCurrentContext; a buffer too small:
// kAudioUnitErr_TooManyFramesToProcess.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber, UInt32 inNumberFrames,
                         AudioBufferList* ioData);

// Needs an initialised unit bound to a device that has the enabled sides.
OSStatus AudioOutputUnitStart(AudioUnit ci);
// After it returns no callback of the unit runs (called from inside a
// callback, the running one finishes).
OSStatus AudioOutputUnitStop(AudioUnit ci);

}  // namespace platform::audio
