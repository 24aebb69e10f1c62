#pragma once

#include <cstdint>

namespace mervo {

// One picture handed to the application. The bytes belong to whoever passes
// the frame and live for the call only.
struct MERVOVideoFrame {
  int32_t pixelFormat = 1;  // a MERVOVideoPixelFormat code; 1 I420, 99 passed through as it came
  int32_t bufferType = 1;   // 1: the picture is in memory at data
  const uint8_t* data = nullptr;
  int32_t handle = -1;
  uint32_t length = 0;  // bytes at data
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t timestamp = 0;
  int32_t rotation = 0;  // quarter turns, 0 to 3
  int32_t frameRate = 20;
  int32_t userFrameRate = 20;
};

// Stream types of the pictures a render callback gets.
enum MERVOVideoStreamType : int32_t {
  kMERVOVideoStreamBig = 0,
  kMERVOVideoStreamSmall = 1,
  kMERVOVideoStreamScreen = 2,
};

// Receives the rendered pictures of one local or remote stream, on the
// thread that delivers them.
class NqRTCVideoRenderCallback {
 public:
  virtual ~NqRTCVideoRenderCallback() = default;
  virtual void onRenderVideoFrame(const char* userId, int32_t streamType, MERVOVideoFrame* frame) = 0;
};

}  // namespace mervo
