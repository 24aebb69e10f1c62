#pragma once

#include <cstdint>

namespace mervo {

// One frame of interleaved 16-bit signed PCM, always 10 ms: length is
// sample_rate / 100 x channel x 2 bytes. The bytes belong to whoever passes
// the frame and live for the call only.
struct MERVOAudioFrame {
  int32_t audio_format = 1;  // 1: 16-bit linear PCM; 0: not stated
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // in bytes
  uint32_t sample_rate = 48000;
  uint32_t channel = 2;
  int64_t timestamp = 0;  // the source frame's, unchanged
};

// The format a frame receiver asks for when it is registered; a null
// pointer in its place stands for a default record.
struct MERVOAudioFrameFormat {
  int32_t audio_format = 1;  // 1 is 16-bit linear PCM, the only one produced
  int32_t sample_rate = 48000;
  int32_t channel = 2;     // 1 or 2
  int32_t bit_depth = 16;  // kept and logged; frames are always 16-bit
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
