#include "mervo/modules/sink/sink.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

MediaSink::MediaSink() { initTransitionTable(); }

MediaSink::~MediaSink() = default;

bool MediaSink::changeState(MediaState wanted) {
  (void)wanted;
  return false;
}

AudioSink::AudioSink() = default;
AudioSink::~AudioSink() = default;
void AudioSink::ReservedAction() {}
double AudioSink::ReservedLevel() { return 0; }

VideoSink::VideoSink() = default;
VideoSink::~VideoSink() = default;
void VideoSink::SetRenderWindow(void*) {}
void VideoSink::SetRenderParams(const MERVORenderParams&) {}

}  // namespace mervo
