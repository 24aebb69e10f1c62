/*
 * Sinks share this base: the constructor fills the transition table, and changeState consults it
 * before it moves the atomic state. The audio and video bases add default bodies with no effect.
 */
#include "mervo/modules/sink/sink.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

MediaSink::MediaSink() { initTransitionTable(); }

MediaSink::~MediaSink() = default;

bool MediaSink::changeState(MediaState wanted) {
  const MediaState current = state_.load(std::memory_order_acquire);
  const auto from = static_cast<uint32_t>(current);
  const auto to = static_cast<uint32_t>(wanted);
  // The range checks come first, so an enum value outside the table is refused and never used as
  // an index.
  if (from < kMediaStateCount && to < kMediaStateCount && transition_table_[from][to]) {
    MERVO_LOG_INFO("Media Sink: state change from %s to %s", mediaStateName(current), mediaStateName(wanted));
    state_.store(wanted, std::memory_order_release);
    return true;
  }
  MERVO_LOG_ERROR("Media Sink: INVALID state change from %s to %s", mediaStateName(current), mediaStateName(wanted));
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
