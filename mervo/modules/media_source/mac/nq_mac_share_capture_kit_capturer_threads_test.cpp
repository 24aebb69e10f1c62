// Frames of a window stream handled on the global queue, several at once,
// while the window moves and comes and goes and the adapter pauses and
// resumes: every frame reaches the adapter with the tag, and
// ThreadSanitizer sees the frame handlers meet only through the capturer's
// mutex.

#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"

#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mervo {
namespace {

using testing::CaptureKitCapturerTest;
namespace ps = platform::screen;

TEST_F(CaptureKitCapturerTest, ConcurrentFrameHandlersAgainstWindowChangesAndOperations) {
  startWindow();
  const auto stream = capturer_->stream();
  constexpr int kFrames = 400;
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int i = 0; !done.load(); ++i) {
      backend_->setWindowBounds(kWindow, ps::CGRectMake(100 + (i / 20) % 3, 120, 640, 480));
      if (i % 50 == 25) backend_->setWindowOnScreen(kWindow, false);
      if (i % 50 == 30) backend_->setWindowOnScreen(kWindow, true);
      std::this_thread::yield();
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      (void)capturer_->currentRect();
      (void)capturer_->sameRectFrame();
      (void)capturer_->getCaptureWindowId();
      std::this_thread::yield();
    }
  });
  // A failed check returns early: the threads still stop and join.
  struct Joiner {
    std::atomic<bool>& done;
    std::thread& a;
    std::thread& b;
    ~Joiner() {
      done.store(true);
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } joiner{done, mover, reader};
  int delivered = 0;
  for (int i = 0; i < kFrames; ++i) delivered += content_->deliverFrame(stream) ? 1 : 0;
  ASSERT_EQ(delivered, kFrames);
  ASSERT_TRUE(waitFrames(kFrames));
  // Each report reads the state when its completion runs: one at a time.
  capturer_->pause();
  ASSERT_TRUE(waitReports(2));
  capturer_->resume();
  ASSERT_TRUE(waitReports(3));
  for (int i = 0; i < 100; ++i) content_->deliverFrame(stream);
  ASSERT_TRUE(waitFrames(kFrames + 100));
  done.store(true);
  mover.join();
  reader.join();
  capturer_->stop();
  ASSERT_TRUE(waitReports(4));
  EXPECT_EQ(record_.reports(), (std::vector<std::pair<int64_t, int32_t>>{{1, 0}, {3, 0}, {4, 0}, {2, 0}}));
  for (const auto& frame : record_.frames()) {
    EXPECT_EQ(frame.tag, kNqMacShareApiScreenKit);
    EXPECT_TRUE(frame.locked);
  }
  EXPECT_GE(capturer_->sameRectFrame(), 0);
  EXPECT_LE(capturer_->sameRectFrame(), NqMacShareCaptureKitCapturer::kSameRectFramesBeforeBorder + 1);
}

}  // namespace
}  // namespace mervo
