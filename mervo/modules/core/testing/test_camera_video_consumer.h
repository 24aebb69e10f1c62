#pragma once

// Test support: a video consumer that stands in for a camera. On a thread of
// its own it pushes the test pattern (video_test_pattern.h) as packed I420
// pictures, 640x360 at 15 frames a second by default, paced by the clock it
// was given; picture k carries frame number k in its code block, so a
// receiver can pair each decoded picture with its source.

#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/media_consumer/mix_music_consumer.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/media_source/push_callback_table.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing {

struct TestCameraOptions {
  int width = VideoTestPattern::kWidth;
  int height = VideoTestPattern::kHeight;
  int framesPerSecond = VideoTestPattern::kFramesPerSecond;
  TestPicture picture = TestPicture::kCamera;
};

class TestCameraVideoConsumer : public VideoConsumer {
 public:
  static constexpr const char* kLogThreadPrefix = "vtid";
  static constexpr const char* kThreadName = "test_camera";

  // The clock must outlive the camera. Sizes are even.
  explicit TestCameraVideoConsumer(TestCameraOptions options = {},
                                   MixPacingClock& clock = SteadyMixPacingClock::instance());
  ~TestCameraVideoConsumer() override;

  // Starts the pushing thread; later calls do nothing.
  void start();
  // Joins the thread; any thread but the pushing one.
  void stop();

  // Once RemoveCallback returns (from another thread), that callback is not
  // called again.
  void AddCallback(VideoFrameCallback callback, const std::string& name) override;
  void RemoveCallback(const std::string& name) override;
  // Pictures come from the pattern only.
  void OnVideoFrame(const VideoFrame*) override {}
  void AddFilter(const std::shared_ptr<VideoFilter>&) override {}
  void RemoveFilter(const std::shared_ptr<VideoFilter>&) override {}
  void ConnectSource() override {}
  void ConnectUpstream() override {}

  const TestCameraOptions& options() const { return options_; }
  // Pictures made so far (also while muted or without callbacks): the next
  // picture's number.
  int64_t framesCaptured() const { return captured_.load(std::memory_order_acquire); }
  // Pictures handed to at least one callback.
  int64_t framesPushed() const { return pushed_.load(std::memory_order_acquire); }
  // When picture `number` was made, in the clock's microseconds; -1 when it
  // has not been yet.
  int64_t capturedAtUs(int64_t number) const;
  // The same moment on the wall clock (unix ms), to pair it with what an
  // outside receiver stamps; -1 when it has not been made yet.
  int64_t capturedAtUnixMs(int64_t number) const;
  // The frame's timestamp_: capture time in milliseconds of the clock.
  static int64_t timestampMs(int64_t capturedAtUs) { return capturedAtUs / 1000; }

 private:
  void run();

  const TestCameraOptions options_;
  MixPacingClock& clock_;
  const std::chrono::microseconds period_;
  std::vector<uint8_t> picture_;
  PushCallbackTable<const VideoFrame*> callbacks_;

  mutable std::mutex capturedMutex_;
  std::vector<int64_t> capturedAtUs_;
  std::vector<int64_t> capturedAtUnixMs_;

  std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> captured_{0};
  std::atomic<int64_t> pushed_{0};
};

}  // namespace mervo::testing
