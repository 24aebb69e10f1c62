#pragma once

#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"

namespace mervo {

// The older combined receiver: every kind of audio in the format in which it
// was captured or mixed, unconverted. It excludes the per-kind receivers:
// the SDK refuses it while any of those is registered, and the other way round.
class NqRTCAudioFrameCallback {
 public:
  virtual ~NqRTCAudioFrameCallback() = default;
  virtual void onLocalAudioFrame(MERVOAudioFrame* frame) = 0;
  virtual void onLocalScreenAudioFrame(MERVOAudioFrame* frame) = 0;
  // A remote user's microphone audio.
  virtual void onRemoteUserAudioFrame(MERVOAudioFrame* frame, const char* userId) = 0;
  virtual void onRemoteUserScreenAudioFrame(MERVOAudioFrame* frame, const char* userId) = 0;
  virtual void onRemoteMixedAudioFrame(MERVOAudioFrame* frame) = 0;
};

}  // namespace mervo
