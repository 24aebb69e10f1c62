// Frame records the library exchanges with the SDK. Neither record owns its
// bytes.
#pragma once

#include <cstdint>

namespace brisko {

enum AVFrameType : int32_t {
  kAVFrameI420 = 0,  // video: planar YUV 4:2:0
  kAVFramePCM = 0,   // audio: 16-bit interleaved
  kAVFrameNV12 = 1,
  kAVFrameNV21 = 2,
  kAVFrameYUYV = 3,  // packed 4:2:2
  kAVFrameI422 = 4,
  kAVFrameI444 = 5,
  kAVFrameUYVY = 6,  // packed 4:2:2
  kAVFrameJ420 = 7,  // planar 4:2:0, full range
  kAVFrameH264 = 97,  // Annex B access unit
  kAVFrameH265 = 98,  // video: Annex B access unit
  kAVFrameAAC = 98,   // audio: one frame behind a 7-byte ADTS header
  kAVFrameNone = 99,
};

struct AVVideoFrameData {
  uint8_t* data = nullptr;  // planes back to back without row gaps, or one unit
  int32_t size = 0;
  int32_t width = 0;  // 0 for compressed units
  int32_t height = 0;
  int64_t dts = 0;
  int64_t pts = 0;
  int32_t type = kAVFrameNone;
  int32_t fps = 30;
};

struct AVAudioFrameData {
  uint8_t* data = nullptr;
  int32_t size = 0;
  int64_t pts = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t reserved = 0;
  int32_t samples = 0;  // per channel
  int32_t type = kAVFramePCM;
};

}  // namespace brisko
