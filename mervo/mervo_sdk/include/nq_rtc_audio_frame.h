#pragma once

#include <cstdint>

namespace mervo {

// One frame of interleaved 16-bit signed PCM, in the format asked for at
// registration. The bytes belong to the SDK and live for the call only.
struct MERVOAudioFrame {
  int32_t format = 1;  // 1: 16-bit linear PCM; 0: not stated
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // in bytes
  uint32_t sampleRate = 48000;
  uint32_t channels = 2;
  int64_t timestamp = 0;  // the source frame's, unchanged
};

// The format a frame receiver asks for when it is registered.
struct NqRTCAudioFrameFormat {
  int32_t mode = 1;
  int32_t sampleRate = 48000;
  int32_t channels = 2;
  uint32_t bitsPerSample = 16;
};

// Kinds of the frames a receiver gets.
enum MERVOAudioFrameKind : int32_t {
  kMERVOAudioFrameMicrophone = 1,       // local, or a remote user's
  kMERVOAudioFrameScreen = 3,           // local, or a remote user's
  kMERVOAudioFrameRemoteMix = 4,        // every subscribed remote user
  kMERVOAudioFramePreProcessedMic = 5,  // local, after echo cancelling
  kMERVOAudioFramePreProcessedScreen = 6,
};

// Receives audio frames on the SDK's audio thread, one at a time, in
// capture order. The user id is null for local audio and the mix, the
// remote user's id otherwise.
class NqRTCAudioFramePlayCallback {
 public:
  virtual ~NqRTCAudioFramePlayCallback() = default;
  virtual void onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) = 0;
};

}  // namespace mervo
