/*
 * The tests run the camera's real thread and watch it from the test thread, by polling its
 * counters or a recorder that callbacks fill. Two of them use a simulated clock, so pacing can be
 * checked to the microsecond without waiting for it. The removal test uses the steady clock at a
 * high rate, to let removals and deliveries overlap. Recorded pictures are examined only after
 * stop() has joined the pushing thread.
 */
#include "mervo/modules/core/testing/test_camera_video_consumer.h"

#include "mervo/modules/core/testing/simulated_pacing_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo::testing {
namespace {

// Polls in real time, even when the camera runs on a simulated clock: 4000 sleeps of 5 ms give up
// after about 20 seconds. The last call to done() decides the result, so success during the final
// sleep still counts.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Plain values taken out of a frame, because the frame and its pixels are only good during the
// callback.
struct Seen {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t length;
  int32_t rate;
  int64_t timestampMs;
  std::optional<uint32_t> number;
};

class Recorder {
 public:
  VideoFrameCallback callback() {
    // Runs on the camera's pushing thread and holds a bare this, so the recorder must outlive the
    // calls. Decoding is done before the lock is taken.
    return [this](const VideoFrame* frame) {
      Seen seen{frame->format_,     frame->width_,     frame->height_,
                frame->length_,     frame->frame_rate_, frame->timestamp_,
                VideoTestPattern::decodeNumber(frame->data_, frame->width_, frame->height_)};
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
    };
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  size_t count() const { return seen().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST(TestCameraVideoConsumerTest, PushesNumberedI420PicturesPacedAtTheFrameRate) {
  SimulatedPacingClock clock;
  TestCameraVideoConsumer camera({}, clock);
  Recorder recorder;
  camera.SetCallback(recorder.callback());
  camera.start();
  // Pictures 0 to 30 span 30 periods, 1999980 microseconds of simulated time, enough for
  // accumulated pacing errors to show.
  ASSERT_TRUE(waitFor([&] { return recorder.count() >= 31; }));
  camera.stop();
  const std::vector<Seen> seen = recorder.seen();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].format, kVideoFormatI420);
    EXPECT_EQ(seen[i].width, 640);
    EXPECT_EQ(seen[i].height, 360);
    EXPECT_EQ(seen[i].length, 640 * 360 * 3 / 2);
    EXPECT_EQ(seen[i].rate, 15);
    EXPECT_EQ(seen[i].number, static_cast<uint32_t>(i));
    // 15 per second from the clock's start, deadlines not drifting.
    EXPECT_EQ(seen[i].timestampMs, (SimulatedPacingClock::kStartUs + static_cast<int64_t>(i) * 66666) / 1000);
    EXPECT_EQ(camera.capturedAtUs(static_cast<int64_t>(i)), SimulatedPacingClock::kStartUs +
                                                               static_cast<int64_t>(i) * 66666);
  }
  // framesCaptured() is the number of the next picture, which has no time yet. This holds only
  // because the camera is stopped; a running one could add that picture between the two calls.
  EXPECT_EQ(camera.capturedAtUs(camera.framesCaptured()), -1);
  EXPECT_GT(camera.capturedAtUnixMs(0), 0);
  EXPECT_EQ(camera.capturedAtUnixMs(camera.framesCaptured()), -1);
}

TEST(TestCameraVideoConsumerTest, MutedOrWithoutCallbacksItKeepsCountingAndPushesNothing) {
  SimulatedPacingClock clock;
  TestCameraVideoConsumer camera({320, 180, 30}, clock);
  camera.start();
  ASSERT_TRUE(waitFor([&] { return camera.framesCaptured() >= 5; }));
  EXPECT_EQ(camera.framesPushed(), 0);
  // Muting comes before AddCallback, so no picture can reach the recorder in between.
  camera.SetMute(true);
  Recorder recorder;
  camera.AddCallback(recorder.callback(), "layer");
  const int64_t muted = camera.framesCaptured();
  ASSERT_TRUE(waitFor([&] { return camera.framesCaptured() >= muted + 5; }));
  camera.SetMute(false);
  ASSERT_TRUE(waitFor([&] { return recorder.count() >= 3; }));
  camera.stop();
  const std::vector<Seen> seen = recorder.seen();
  ASSERT_TRUE(seen.front().number.has_value());
  // The first picture after the mute carries its own, later number.
  EXPECT_GE(*seen.front().number, static_cast<uint32_t>(muted + 5));
  EXPECT_EQ(seen.front().width, 320);
  EXPECT_EQ(seen.front().height, 180);
  EXPECT_EQ(seen.front().rate, 30);
}

TEST(TestCameraVideoConsumerTest, ARemovedCallbackIsNeverCalledAfterTheRemovalReturns) {
  for (int round = 0; round < 20; ++round) {
    // 1000 frames a second make the period 1 ms, so a removal is likely to meet a delivery in
    // progress.
    TestCameraVideoConsumer camera({160, 90, 1000});
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    camera.AddCallback(
        [&](const VideoFrame*) {
          calls.fetch_add(1);
          if (removed.load()) lateCalls.fetch_add(1);
        },
        "big");
    camera.start();
    ASSERT_TRUE(waitFor([&] { return calls.load() >= 3; }));
    camera.RemoveCallback("big");
    // Set only once RemoveCallback has returned, so a call that was still finishing during the
    // removal is not counted as late.
    removed.store(true);
    // Three more pictures give a callback that was wrongly kept the chance to be called.
    const int64_t at = camera.framesCaptured();
    ASSERT_TRUE(waitFor([&] { return camera.framesCaptured() >= at + 3; }));
    camera.stop();
    EXPECT_EQ(lateCalls.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace mervo::testing
