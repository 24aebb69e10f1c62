#include "mervo/modules/core/publish/audio_publisher.h"

#include "mervo/modules/media_consumer/audio_consumer.h"

namespace mervo {

void AudioPublisher::mute(bool) {}

void AudioPublisher::updateAudioConsumer(std::shared_ptr<AudioConsumer>) {}

void AudioPublisher::onAudioDataInput(const AudioFrame*) {}

void AudioPublisher::enableAudioProcessedFrameAcquisition(bool) {}

void AudioPublisher::onProcessedFrameRequest(AudioFrame* frame, uint32_t*) {
  if (frame) frame->length_ = 0;
}

void AudioPublisher::mixSubAudio(SubAudioSource, std::shared_ptr<AudioConsumer>) {}

void AudioPublisher::unmixSubAudio(SubAudioSource) {}

void AudioPublisher::onMusicDataInput(const AudioFrame*) {}

void AudioPublisher::changeApmConfig(const AudioProcessConfig&) {}

void AudioPublisher::setChannelInputVolumeScaling(float) {}

void AudioPublisher::getChannelInputVolumeScaling(float*) {}

void AudioPublisher::setChannelAuxiliaryMixVolumeRatio(float) {}

void AudioPublisher::setChannelAuxiliaryInputVolumeScaling(float) {}

void AudioPublisher::setMixedOutputVolumeScaling(float) {}

void AudioPublisher::getSpeechInputLevel(uint32_t*) {}

void AudioPublisher::getSendQosStatistics(StreamStatistics*) {}

AudioFrameCallback AudioPublisher::inputFrameCallback() { return {}; }

AudioFrameCallback AudioPublisher::musicFrameCallback() { return {}; }

void AudioPublisher::releaseConsumers() {
  if (inputConsumer_) inputConsumer_->SetCallback({});
  inputConsumer_.reset();
  if (musicConsumer_) musicConsumer_->SetCallback({});
  musicConsumer_.reset();
}

}  // namespace mervo
