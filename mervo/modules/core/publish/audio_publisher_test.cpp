#include "mervo/modules/core/publish/audio_publisher.h"

#include <gtest/gtest.h>

#include "mervo/modules/core/publish/audio_publisher_test_support.h"

namespace mervo {
namespace {

using testing::AudioPublisherFixture;
using testing::AudioPublisherTestAccess;

TEST(AudioPublisherTest, ConstructionMakesTheSendStreamAndTheTransport) {
  AudioPublisherFixture fixture;
  auto publisher = fixture.create(fixture.config());
  EXPECT_NE(AudioPublisherTestAccess::audioStream(*publisher), nullptr);
  EXPECT_NE(AudioPublisherTestAccess::iceTransport(*publisher), nullptr);
  publisher.reset();
}

}  // namespace
}  // namespace mervo
