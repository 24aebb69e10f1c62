#pragma once

// The room's side of a screen publication on the fake engine (see
// PublisherRoomFixture), with the consumer and frames of the camera tests.

#include "mervo/modules/core/publish/publisher_test_support.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/screen_publisher_test_access.h"
#include "mervo/modules/core/publish/video_publisher_test_support.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <memory>

namespace mervo::testing {

class ScreenPublisherFixture : public PublisherRoomFixture<ScreenPublisher, VideoPublisherConfig> {
 public:
  static constexpr int64_t kPublishId = 12;

  explicit ScreenPublisherFixture(int logLevel = kLogDebug) : PublisherRoomFixture(logLevel) {}

  // A screen publication without media security (and without signalling
  // before enterSignallingRoom).
  VideoPublisherConfig config() const {
    VideoPublisherConfig config;
    fillRoomFields(&config);
    config.publishId = kPublishId;
    return config;
  }

  static ime::fake::FakeVideoStream* fakeStreamOf(ScreenPublisher& publisher) {
    VideoStream* stream = ScreenPublisherTestAccess::stream(publisher);
    return stream ? dynamic_cast<ime::fake::FakeVideoStream*>(stream->engineStream().get()) : nullptr;
  }
};

}  // namespace mervo::testing
