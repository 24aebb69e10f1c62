/*
 * Keeps the mute flag atomic, so one thread may set it while another reads.
 */
#include "mervo/modules/media_consumer/audio_consumer.h"

namespace mervo {

AudioConsumer::~AudioConsumer() = default;

void AudioConsumer::SetMute(bool mute) { mute_.store(mute); }

bool AudioConsumer::IsMute() { return mute_.load(); }

}  // namespace mervo
