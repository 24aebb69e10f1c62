#include "mervo/modules/core/publish/audio_publisher.h"

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "mervo/modules/srtp/dtls_stream.h"

#include <utility>

namespace mervo {

AudioPublisher::AudioPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const AudioPublisherConfig& config,
                               IceTransportFactory iceTransportFactory)
    : StreamPublisher(roomLoop, iceLoop, config.roomId, config.userId, config.publishId, config.roomCallback,
                      config.signallingClient, config.callbackPool, config.serverAddressIsIpv4),
      encodeParam_(config.encodeParam),
      muteAtPublish_(config.startMuted),
      sourceType_(config.sourceType),
      mediaSecurity_(config.mediaSecurity),
      secureType_(config.secureType),
      transportPolicy_(static_cast<MediaTransportMode>(config.transportPolicy)),
      mediaEngine_(config.mediaEngine),
      audioProcessConfig_(config.audioProcessing),
      mute_(config.startMuted),
      inputConsumer_(config.consumer) {
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    audioStream_ = std::make_shared<AudioStream>(mediaEngine_.get(), sourceType_, false);
  }
  std::lock_guard<std::mutex> lock(transportMutex_);
  iceTransport_ = iceTransportFactory ? iceTransportFactory(iceLoop_, transportPolicy_)
                                      : std::make_shared<IceMixedTransportClient>(iceLoop_, transportPolicy_);
}

AudioPublisher::~AudioPublisher() {
  releaseConsumers();
  if (iceTransport_) iceTransport_->stop();
}

void AudioPublisher::publish() {}

void AudioPublisher::unpublish(bool) {}

}  // namespace mervo
