#pragma once

// Test support for the screen subscriber's tests: the room's side on the
// fake engine and a door to the subscriber's private state.

#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/subscriber_test_support.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

namespace mervo::testing {

// The room's side of one or more screen subscriptions.
class ScreenSubscriberFixture : public SubscriberFixture<ScreenSubscriber> {
 public:
  using SubscriberFixture::SubscriberFixture;

  // The room's record without media security (and without signalling
  // before enterSignallingRoom).
  ScreenSubscriberConfig config(VideoDecodeType decodeType = 0) const {
    ScreenSubscriberConfig config;
    fillRoomFields(&config);
    config.decodeType = decodeType;
    return config;
  }

  static ime::fake::FakeVideoStream* fakeStreamOf(ScreenSubscriber& subscriber) {
    VideoStream* stream = ScreenSubscriberTestAccess::videoStream(subscriber);
    return stream ? dynamic_cast<ime::fake::FakeVideoStream*>(stream->engineStream().get()) : nullptr;
  }
  static ime::fake::FakeMediaEngine* fakeEngine() {
    return dynamic_cast<ime::fake::FakeMediaEngine*>(ime::IMediaEngine::GetInstance());
  }
};

}  // namespace mervo::testing
