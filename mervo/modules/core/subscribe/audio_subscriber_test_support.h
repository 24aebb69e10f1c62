#pragma once

// Test support for the audio subscriber's unit tests: the room's side on the
// fake engine (room loop on a manual clock, an ICE loop, the one-worker
// "core_cb" pool, a recording room callback, optionally the reference
// signalling service) and a door to the subscriber's private state.

#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/subscriber_test_support.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// The room's side of one or more audio subscriptions.
class AudioSubscriberFixture : public SubscriberFixture<AudioSubscriber> {
 public:
  using SubscriberFixture::SubscriberFixture;

  // The room's record for a microphone subscription without media security
  // (and without signalling before enterSignallingRoom); tests change what
  // they need.
  AudioSubscriberConfig config(AudioSourceType sourceType = AudioSourceType::kMic) const {
    AudioSubscriberConfig config;
    fillRoomFields(&config);
    config.sourceType = sourceType;
    return config;
  }

  static ime::fake::FakeAudioStream* fakeStreamOf(AudioSubscriber& subscriber) {
    const std::shared_ptr<AudioStream> stream = AudioSubscriberTestAccess::audioStream(subscriber);
    return stream ? dynamic_cast<ime::fake::FakeAudioStream*>(stream->engineStream().get()) : nullptr;
  }
};

}  // namespace mervo::testing
