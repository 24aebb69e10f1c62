/*
 * Tests the frame buffer alone and then the whole stream, both on a simulated clock that moves
 * only when a test advances it. The buffer tests check release times, dropping and limits by exact
 * numbers. The stream tests use a sink that records which frame arrived on which thread, and so
 * tell direct delivery from delivery by the render thread.
 */
#include "vesmo/branch/video/incoming_video_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

// The 16 by 16 picture is only a carrier; the tests look at the timestamp and the render time.
VideoFrame Frame(uint32_t timestamp, int64_t render_time_ms) {
  VideoFrame frame(I420Buffer::Create(16, 16), timestamp, render_time_ms, kVideoRotation_0);
  return frame;
}

// Frames may arrive on the render thread while the test thread reads, so each access takes the
// mutex and the getters return copies.
class RecordingSink : public VideoSinkInterface {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(frame.timestamp());
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  void WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping, so frames that arrived before this call count too
    // and no wake-up is missed.
    changed_.wait(lock, [&] { return timestamps_.size() >= count; });
  }
  std::vector<uint32_t> timestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> timestamps_;
  std::vector<std::thread::id> threads_;
};

class VideoRenderFramesTest : public ::testing::Test {
 protected:
  // The clock starts at 1,000,000 microseconds, that is 1000 ms. Setting the delay here keeps the
  // expected waits independent of the buffer's default.
  VideoRenderFramesTest() : clock_(1000 * 1000), frames_(&clock_) { frames_.SetRenderDelay(10); }
  int64_t Now() { return clock_.TimeInMilliseconds(); }

  SimulatedClock clock_;
  VideoRenderFrames frames_;
};

TEST_F(VideoRenderFramesTest, FrameIsReleasedAtRenderTimeMinusExpectedDelay) {
  EXPECT_EQ(1, frames_.AddFrame(Frame(1, Now() + 100)));
  // 100 ms ahead minus the 10 ms delay leaves 90. The steps of 89 and 1 ms below test both sides
  // of that moment.
  EXPECT_EQ(90u, frames_.TimeToNextFrameRelease());
  clock_.AdvanceTimeMilliseconds(89);
  EXPECT_FALSE(frames_.FrameToRender());
  EXPECT_EQ(1u, frames_.TimeToNextFrameRelease());
  clock_.AdvanceTimeMilliseconds(1);
  std::optional<VideoFrame> frame = frames_.FrameToRender();
  ASSERT_TRUE(frame);
  EXPECT_EQ(1u, frame->timestamp());
  EXPECT_EQ(0u, frames_.size());
  EXPECT_EQ(VideoRenderFrames::kEventMaxWaitTimeMs, frames_.TimeToNextFrameRelease());
}

TEST_F(VideoRenderFramesTest, OlderDueFramesAreDroppedForTheNewest) {
  frames_.AddFrame(Frame(1, Now() + 20));
  frames_.AddFrame(Frame(2, Now() + 40));
  frames_.AddFrame(Frame(3, Now() + 200));
  // With the 10 ms delay the frames are due at 10, 30 and 190 ms. At 50 ms the first two are due:
  // frame 1 is dropped for frame 2, and frame 3 has 190 - 50 = 140 ms to go.
  clock_.AdvanceTimeMilliseconds(50);
  std::optional<VideoFrame> frame = frames_.FrameToRender();
  ASSERT_TRUE(frame);
  EXPECT_EQ(2u, frame->timestamp());
  EXPECT_EQ(1u, frames_.dropped());
  EXPECT_EQ(1u, frames_.size());
  EXPECT_EQ(140u, frames_.TimeToNextFrameRelease());
}

TEST_F(VideoRenderFramesTest, ArrivalRules) {
  struct Case {
    const char* name;
    int64_t render_offset_ms;  // render time minus now on arrival
    int32_t result;
  };
  const Case cases[] = {
      {"a frame 500 ms late is still buffered", -500, 1},
      {"a frame 501 ms late is dropped", -501, -1},
      {"a frame 10 s ahead is buffered", 10000, 1},
      {"a frame more than 10 s ahead is dropped", 10001, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new buffer for each case, because the expected result 1 is the number of frames held.
    VideoRenderFrames frames(&clock_);
    EXPECT_EQ(c.result, frames.AddFrame(Frame(1, Now() + c.render_offset_ms)));
  }
}

TEST_F(VideoRenderFramesTest, HoldsAtMostTenFrames) {
  // The clock stands still and nothing is taken out, so the returned count rises from 1 to 10 and
  // the eleventh frame finds the buffer full.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(static_cast<int32_t>(i + 1), frames_.AddFrame(Frame(i, Now() + 100)));
  EXPECT_EQ(-1, frames_.AddFrame(Frame(10, Now() + 100)));
  EXPECT_EQ(10u, frames_.size());
}

TEST_F(VideoRenderFramesTest, RenderDelayAbove500IsRefused) {
  EXPECT_EQ(0, frames_.SetRenderDelay(500));
  EXPECT_EQ(-1, frames_.SetRenderDelay(501));
}

TEST(IncomingVideoStreamTest, WithoutSmoothingFramesGoOnAtOnceOnTheCallersThread) {
  SimulatedClock clock(1000 * 1000);
  IncomingVideoStream stream(&clock, 3, true);
  RecordingSink sink;
  stream.SetRenderCallback(&sink);
  stream.OnFrame(Frame(1, 0));  // before Start: nothing
  ASSERT_EQ(0, stream.Start());
  EXPECT_FALSE(stream.HasRenderThread());
  // Render times play no part.
  stream.OnFrame(Frame(2, clock.TimeInMilliseconds() + 5000));
  // Render time 0 lies 1000 ms in the past, which the buffer would refuse as too old; the frame
  // before it would have had to wait. Both arriving shows that the buffer is bypassed.
  stream.OnFrame(Frame(3, 0));
  EXPECT_EQ((std::vector<uint32_t>{2, 3}), sink.timestamps());
  EXPECT_EQ(std::this_thread::get_id(), sink.threads()[0]);
  EXPECT_EQ(0, stream.Stop());
}

TEST(IncomingVideoStreamTest, SmoothingSwitchOnlyWhileStopped) {
  SimulatedClock clock(1000 * 1000);
  IncomingVideoStream stream(&clock, 3, false);
  ASSERT_EQ(0, stream.Start());
  EXPECT_TRUE(stream.HasRenderThread());
  // The mode decides in Start whether a thread is created, so it cannot change until the stream is
  // stopped.
  EXPECT_EQ(-1, stream.SetDisablePrerendererSmoothing(true));
  EXPECT_EQ(0, stream.Stop());
  EXPECT_FALSE(stream.HasRenderThread());
  EXPECT_EQ(0, stream.SetDisablePrerendererSmoothing(true));
  ASSERT_EQ(0, stream.Start());
  EXPECT_FALSE(stream.HasRenderThread());
  EXPECT_TRUE(stream.prerenderer_smoothing_disabled());
}

TEST(IncomingVideoStreamTest, RenderThreadHandsOnDueFramesInOrder) {
  SimulatedClock clock(1000 * 1000);
  IncomingVideoStream stream(&clock, 3, false);
  RecordingSink sink;
  stream.SetRenderCallback(&sink);
  ASSERT_EQ(0, stream.SetExpectedRenderDelay(10));
  ASSERT_EQ(0, stream.Start());
  // Due at once with the 10 ms expected delay; the simulated clock never
  // moves, so only due frames can come out.
  const int64_t now = clock.TimeInMilliseconds();
  stream.OnFrame(Frame(1, now + 10));
  // Frame 1 must be out before frame 2 goes in. If one pass found both due, it would hand on only
  // frame 2 and drop frame 1.
  sink.WaitForFrames(1);
  stream.OnFrame(Frame(2, now + 5));
  sink.WaitForFrames(2);
  stream.OnFrame(Frame(3, now + 100000));  // too far ahead: dropped
  EXPECT_EQ(0, stream.Stop());
  // Stop has joined the render thread, so the list can no longer grow and the dropped frame would
  // be seen here if it had come through.
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), sink.timestamps());
  EXPECT_NE(std::this_thread::get_id(), sink.threads()[0]);
}

}  // namespace
}  // namespace vesmo
