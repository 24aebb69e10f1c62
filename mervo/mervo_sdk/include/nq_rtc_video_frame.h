#pragma once

#include <cstdint>

#include "mervo/mervo_sdk/include/nq_rtc_types.h"

namespace mervo {

// One picture handed to or by the application. The bytes belong to whoever
// passes the frame and live for the call only; a processing callback writes
// its picture through the destination's data.
struct MERVOVideoFrame {
  int32_t pixelFormat = MERVOVideoPixelFormat_I420;  // a MERVOVideoPixelFormat code
  int32_t bufferType = MERVOVideoBufferType_MEMORY;  // a MERVOVideoBufferType code
  uint8_t* data = nullptr;
  int32_t handle = -1;  // copied from the producer; -1 when it sets none
  int32_t length = 0;   // bytes at data
  int32_t width = 0;
  int32_t height = 0;
  int64_t timestamp = 0;
  int32_t rotation = MERVOVideoRotation_0;  // quarter turns, 0 to 3
  int32_t frameRate = 20;      // the producer's frame rate
  int32_t userFrameRate = 20;  // the rate a consumer keeps when it is lower
};

// Receives the pictures of one local or remote stream, on the thread that
// delivers them. The stream type is a MERVOVideoStreamType.
class NqRTCVideoRenderCallback {
 public:
  virtual ~NqRTCVideoRenderCallback() = default;
  virtual void onRenderVideoFrame(const char* userId, int32_t streamType, MERVOVideoFrame* frame) = 0;
};

}  // namespace mervo
