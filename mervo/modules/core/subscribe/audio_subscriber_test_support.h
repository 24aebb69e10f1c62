#pragma once

// Test support for the audio subscriber's unit tests: the room's side on the
// fake engine (room loop on a manual clock, an ICE loop, the one-worker
// "core_cb" pool, a recording room callback, optionally the reference
// signalling service) and a door to the subscriber's private state.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/subscriber_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "tests/support/reference_server.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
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
    config.roomId = kRoomId;
    config.localUserId = kUserId;
    config.remoteUserId = kRemoteUserId;
    config.streamId = kStreamId;
    config.subscribeId = kSubscribeId;
    config.mediaSecurity = false;
    config.roomCallback = callback_;
    config.signallingClient = signalling_;
    config.mediaEngine = engine_;
    config.callbackPool = pool_;
    config.serverAddressIsIpv4 = true;
    config.secureType = 1;
    config.transportPolicy = udp_only;
    config.sourceType = sourceType;
    return config;
  }

  static ime::fake::FakeAudioStream* fakeStreamOf(AudioSubscriber& subscriber) {
    const std::shared_ptr<AudioStream> stream = AudioSubscriberTestAccess::audioStream(subscriber);
    return stream ? dynamic_cast<ime::fake::FakeAudioStream*>(stream->engineStream().get()) : nullptr;
  }
};

}  // namespace mervo::testing
