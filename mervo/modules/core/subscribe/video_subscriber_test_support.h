#pragma once

// Test support for the video subscriber's tests: the room's side on the fake
// engine and a door to the subscriber's private state.

#include "mervo/modules/core/subscribe/subscriber_test_support.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_access.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// The room's side of one or more camera subscriptions.
class VideoSubscriberFixture : public SubscriberFixture<VideoSubscriber> {
 public:
  using SubscriberFixture::SubscriberFixture;

  // The room's record for a big-layer subscription without media security
  // (and without signalling before enterSignallingRoom).
  VideoSubscriberConfig config(SimulcastType layer = SimulcastType::kBig, VideoDecodeType decodeType = 0) const {
    VideoSubscriberConfig config;
    fillRoomFields(&config);
    config.simulcastType = layer;
    config.decodeType = decodeType;
    return config;
  }

  static ime::fake::FakeVideoStream* fakeStreamOf(VideoSubscriber& subscriber) {
    VideoStream* stream = VideoSubscriberTestAccess::videoStream(subscriber);
    return stream ? dynamic_cast<ime::fake::FakeVideoStream*>(stream->engineStream().get()) : nullptr;
  }
  static ime::fake::FakeMediaEngine* fakeEngine() {
    return dynamic_cast<ime::fake::FakeMediaEngine*>(ime::IMediaEngine::GetInstance());
  }
};

}  // namespace mervo::testing
