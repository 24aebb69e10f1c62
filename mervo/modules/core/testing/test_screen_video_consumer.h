#pragma once

// Test support: a video consumer that stands in for a shared screen. It is
// the test camera pushing the test screen (a desktop with text, see
// video_test_pattern.h) at 1280x720 and 10 frames a second, so every decoded
// picture pairs with its source by the number in its code block. Unlike the
// screen share source it does not cut the size to multiples of 32.

#include "mervo/modules/core/testing/test_camera_video_consumer.h"

namespace mervo::testing {

inline TestCameraOptions testScreenOptions() {
  TestCameraOptions options;
  options.width = ScreenTestPattern::kWidth;
  options.height = ScreenTestPattern::kHeight;
  options.framesPerSecond = ScreenTestPattern::kFramesPerSecond;
  options.picture = TestPicture::kScreen;
  return options;
}

class TestScreenVideoConsumer : public TestCameraVideoConsumer {
 public:
  explicit TestScreenVideoConsumer(MixPacingClock& clock = SteadyMixPacingClock::instance())
      : TestCameraVideoConsumer(testScreenOptions(), clock) {}
};

}  // namespace mervo::testing
