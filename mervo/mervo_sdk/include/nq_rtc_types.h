#pragma once

// Enumerations and small records shared by the public RTC interfaces. Every
// enumeration crosses the interface as a 32-bit signed integer.

#include <cstdint>

namespace mervo {

enum MERVOVideoStreamType : int32_t {
  MERVOVideoStreamType_BIG = 0,     // camera, high layer
  MERVOVideoStreamType_SMALL = 1,   // camera, low layer
  MERVOVideoStreamType_SUB = 2,     // screen share
  MERVOVideoStreamType_MIDDLE = 3,  // camera, middle layer
};

enum MERVORoleType : int32_t {
  MERVORoleType_ANCHOR = 20,    // publishes
  MERVORoleType_AUDIENCE = 21,  // only receives
};

enum MERVOAppScene : int32_t {
  MERVOAppScene_DEFAULT = 0,
  MERVOAppScene_LIVE = 1,  // the only scene in which the role can be switched
};

// Clockwise quarter turns; where pictures are handed in, values above 3 are refused.
enum MERVOVideoRotation : int32_t {
  MERVOVideoRotation_0 = 0,
  MERVOVideoRotation_90 = 1,
  MERVOVideoRotation_180 = 2,
  MERVOVideoRotation_270 = 3,
};

// YUV to RGB conversion of the video views; any other value counts as BT709_LIMITED.
enum MERVOColorSpace : int32_t {
  MERVOColorSpace_BT601_FULL = 0,
  MERVOColorSpace_BT601_LIMITED = 1,
  MERVOColorSpace_BT709_FULL = 2,
  MERVOColorSpace_BT709_LIMITED = 3,
};

// The argument of startLocalAudio; the SDK does not read it.
enum MERVOAudioQuality : int32_t {
  MERVOAudioQuality_DEFAULT = 1,
};

// Every value other than MIC stands for the system (screen-share) audio where
// a frame callback is chosen; changeApmConfig refuses it.
enum MERVOAudioType : int32_t {
  MERVOAudioType_MIC = 1,
};

enum MERVOAudioStreamType : int32_t {
  MERVOAudioStreamType_MAIN = 1,  // a user's microphone audio
  MERVOAudioStreamType_SUB = 3,   // a user's screen-share audio
};

enum MERVOScreenCaptureSourceType : int32_t {
  MERVOScreenCaptureSourceType_UNKNOWN = -1,
  MERVOScreenCaptureSourceType_WINDOW = 0,
  MERVOScreenCaptureSourceType_SCREEN = 1,
};

// Any value outside the list counts as UNKNOWN. 2, 4 to 7, 11, 12 and 99 to
// 102 are handed on without conversion.
enum MERVOVideoPixelFormat : int32_t {
  MERVOVideoPixelFormat_UNKNOWN = 0,
  MERVOVideoPixelFormat_I420 = 1,    // planes Y, U, V; chroma rows of half the width
  MERVOVideoPixelFormat_BGRA32 = 3,  // bytes B, G, R, A
  MERVOVideoPixelFormat_RGBA32 = 8,  // bytes R, G, B, A
  MERVOVideoPixelFormat_BGR24 = 9,   // bytes B, G, R
  MERVOVideoPixelFormat_ARGB32 = 10, // bytes A, R, G, B
};

// 1 and 3 are buffer kinds; any other value counts as NONE.
enum MERVOVideoBufferType : int32_t {
  MERVOVideoBufferType_NONE = 0,
  MERVOVideoBufferType_MEMORY = 1,  // the picture is in memory at data
  MERVOVideoBufferType_HANDLE = 3,
};

// Device kinds of the device interfaces and events; other values are refused.
inline constexpr int32_t kMervoDeviceTypeMicrophone = 0;
inline constexpr int32_t kMervoDeviceTypeSpeaker = 1;
inline constexpr int32_t kMervoDeviceTypeCamera = 2;

enum MERVODeviceState : int32_t {
  MERVODeviceStateAdd = 0,
  MERVODeviceStateRemove = 1,
  // The device became the one in use.
  MERVODeviceStateActive = 2,
};

// Sizes of the share source images.
struct SIZE {
  int64_t cx = 0;
  int64_t cy = 0;
};

// An area within a share source (the capture ignores it; callers pass zeros).
struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// How a video view draws its stream.
struct MERVORenderParams {
  MERVOVideoRotation rotation;  // values above 3 draw unrotated
  int32_t fillMode;             // 1 fit (letterboxed); other values fill (cropped to the view)
  int32_t mirrorType;           // 1 mirrored; other values: not mirrored
  MERVOColorSpace colorSpace;
};

// The pictures a render callback asks for.
struct MERVOVideoRenderFormat {
  MERVOVideoPixelFormat pixelFormat = MERVOVideoPixelFormat_I420;
  MERVOVideoBufferType bufferType = MERVOVideoBufferType_MEMORY;
  int32_t maxFps = 0;  // highest number of calls a second; 0 or less: every frame
};

}  // namespace mervo
