/*
 * Turns SetCallback into an add or a remove under one fixed name, carried out by the subclass, and
 * keeps mute and mirror as atomic flags.
 */
#include "mervo/modules/media_consumer/video_consumer.h"

#include <utility>

namespace mervo {

VideoConsumer::~VideoConsumer() = default;

void VideoConsumer::SetCallback(VideoFrameCallback callback) {
  if (callback) {
    AddCallback(std::move(callback), kPushDataCallbackName);
  } else {
    RemoveCallback(kPushDataCallbackName);
  }
}

void VideoConsumer::SetMute(bool mute) { mute_.store(mute); }

bool VideoConsumer::IsMute() { return mute_.load(); }

void VideoConsumer::SetMirror(bool mirror) { mirror_.store(mirror); }

}  // namespace mervo
