#pragma once

// Scalar types, codes and records of the audio hardware layer. Property and
// unit code reads like the macOS audio code it stands in for: selectors,
// scopes and transport types are four-character codes, failures are status
// values (0 or a non-zero code).

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::audio {

using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using OSStatus = std::int32_t;
using Boolean = bool;

using AudioObjectID = UInt32;
using AudioDeviceID = AudioObjectID;
using AudioStreamID = AudioObjectID;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;
using AudioFormatID = UInt32;
using AudioFormatFlags = UInt32;

// 'abcd' as a 32-bit code, first character in the most significant byte.
constexpr UInt32 fourCC(const char (&code)[5]) {
  return (UInt32(UInt32(static_cast<unsigned char>(code[0])) << 24)) |
         (UInt32(static_cast<unsigned char>(code[1])) << 16) |
         (UInt32(static_cast<unsigned char>(code[2])) << 8) | UInt32(static_cast<unsigned char>(code[3]));
}

// The four characters of a code when all four bytes are printable, else "".
std::string fourCharText(UInt32 code);
// A status as its four characters when printable, else as a decimal number.
std::string statusText(OSStatus status);

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector = 0;
  AudioObjectPropertyScope mScope = 0;
  AudioObjectPropertyElement mElement = 0;
};

inline bool operator==(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
  return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

// Objects.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Scopes.
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = fourCC("****");
inline constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput;
inline constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput = kAudioObjectPropertyScopeOutput;

// Elements: 0 is the main element, 1..N the channels.
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFFu;

// Selectors of the system object.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = fourCC("****");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCC("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut");

// Selectors of devices.
// Text object: read into a std::string (the data size is sizeof(std::string)).
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");
// C text (UTF-8, NUL-terminated, cut to the caller's buffer).
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceName = fourCC("name");
// UInt32 transport code.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCC("tran");
// Array of AudioStreamID, one per stream of the scope.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCC("stm#");
// AudioBufferList: one buffer per stream, mNumberChannels set, no data.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCC("slay");
// AudioStreamBasicDescription of the scope.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = fourCC("sfmt");
// Float64.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
// UInt32 frames per I/O cycle.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");
// Float32 0.0-1.0, on element 0 or a channel element.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = fourCC("volm");
// UInt32 0 or 1.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = fourCC("mute");
// UInt32 1 while the device exists.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");

// Transport types.
inline constexpr UInt32 kAudioDeviceTransportTypeUnknown = 0;
inline constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = fourCC("bltn");
inline constexpr UInt32 kAudioDeviceTransportTypeAggregate = fourCC("grup");
inline constexpr UInt32 kAudioDeviceTransportTypeVirtual = fourCC("virt");
inline constexpr UInt32 kAudioDeviceTransportTypePCI = fourCC("pci ");
inline constexpr UInt32 kAudioDeviceTransportTypeUSB = fourCC("usb ");
inline constexpr UInt32 kAudioDeviceTransportTypeBluetooth = fourCC("blue");
inline constexpr UInt32 kAudioDeviceTransportTypeHDMI = fourCC("hdmi");
inline constexpr UInt32 kAudioDeviceTransportTypeDisplayPort = fourCC("dprt");

// Formats.
inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
inline constexpr AudioFormatFlags kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

// Status values.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCC("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCC("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCC("!dev"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCC("unop"));
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = static_cast<OSStatus>(fourCC("!dat"));
inline constexpr OSStatus kAudio_ParamError = -50;

// 40 bytes.
struct AudioStreamBasicDescription {
  Float64 mSampleRate = 0;
  AudioFormatID mFormatID = 0;
  AudioFormatFlags mFormatFlags = 0;
  UInt32 mBytesPerPacket = 0;
  UInt32 mFramesPerPacket = 0;
  UInt32 mBytesPerFrame = 0;
  UInt32 mChannelsPerFrame = 0;
  UInt32 mBitsPerChannel = 0;
  UInt32 mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

bool operator==(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);

// Interleaved packed 32-bit float at `rate` with `channels` channels.
AudioStreamBasicDescription floatPackedFormat(Float64 rate, UInt32 channels);

struct AudioBuffer {
  UInt32 mNumberChannels = 0;
  UInt32 mDataByteSize = 0;
  void* mData = nullptr;
};

// A buffer list of any number of buffers: allocate audioBufferListSize(n)
// bytes and index mBuffers past 0 as in the platform's own layout.
struct AudioBufferList {
  UInt32 mNumberBuffers = 0;
  AudioBuffer mBuffers[1];
};
static_assert(sizeof(AudioBufferList) == 24);

constexpr UInt32 audioBufferListSize(UInt32 buffers) {
  return static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers == 0 ? 1 : buffers));
}

struct AudioTimeStamp {
  Float64 mSampleTime = 0;
  UInt64 mHostTime = 0;
  Float64 mRateScalar = 0;
  UInt64 mWordClockTime = 0;
  UInt32 mFlags = 0;
  UInt32 mReserved = 0;
};
inline constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
inline constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;

}  // namespace platform::audio
