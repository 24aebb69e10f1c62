#pragma once

#include <cstdint>

namespace mervo {

// One frame of interleaved 16-bit signed PCM, in the format asked for at
// registration. The bytes belong to the SDK and live for the call only.
struct NqRTCAudioFrame {
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // in bytes
};

// The format a frame receiver asks for when it is registered.
struct NqRTCAudioFrameFormat {
  int32_t mode = 1;
  int32_t sampleRate = 48000;
  int32_t channels = 2;
  uint32_t bitsPerSample = 16;
};

// Receives audio frames on the SDK's audio thread, one at a time, in
// capture order.
class NqRTCAudioFramePlayCallback {
 public:
  virtual ~NqRTCAudioFramePlayCallback() = default;
  virtual void onAudioFrame(void* context, NqRTCAudioFrame* frame, int32_t flag) = 0;
};

}  // namespace mervo
