// The window image capturer's protocol operations from two threads while
// the manual clock drives ticks on the capture queue and the window leaves
// and returns: every call ends, no tick runs after the last stop, and
// ThreadSanitizer sees the callers and the capture queue meet only through
// the capturer's atomics and its small locks.

#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"

#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mervo {
namespace {

using testing::WindowImageCapturerTest;

TEST_F(WindowImageCapturerTest, TicksAgainstProtocolOperationsFromSeveralThreads) {
  record_.setCaptureMouse(true);
  capturer_->selectCaptureWindowWithId(window_);
  capturer_->start();
  std::atomic<bool> done{false};
  std::thread clockDriver([&] {
    while (!done.load()) clock_->advance(std::chrono::nanoseconds(kInterval15));
  });
  std::thread windowServer([&] {
    for (int i = 0; i < 100; ++i) {
      backend_->setWindowOnScreen(window_, i % 3 != 0);
      backend_->setWindowBounds(window_, platform::screen::CGRectMake(40 + i % 5, 32, 120, 80));
    }
    backend_->setWindowOnScreen(window_, true);
  });
  std::thread settings([&] {
    for (int i = 0; i < 100; ++i) {
      capturer_->setFrame(10 + i % 20);
      capturer_->setTag(kNqMacShareApiCGImage);
      (void)capturer_->getCaptureWindowId();
    }
  });
  for (int i = 0; i < 60; ++i) {
    capturer_->pause();
    capturer_->resume();
    if (i % 10 == 0) capturer_->selectCaptureWindowWithId(window_);
    if (i % 15 == 0) capturer_->start();
  }
  settings.join();
  windowServer.join();
  capturer_->stop();
  done.store(true);
  clockDriver.join();
  drain();
  const size_t framesAtStop = record_.frameCount();
  EXPECT_FALSE(capturer_->hasTimer());
  advance(std::chrono::nanoseconds(kInterval15 * 4));
  EXPECT_EQ(record_.frameCount(), framesAtStop);
  for (const auto& frame : record_.frames()) {
    EXPECT_EQ(frame.tag, kNqMacShareApiCGImage);
    EXPECT_EQ(frame.queue, kNqMacWindowCaptureQueueLabel);
  }
}

}  // namespace
}  // namespace mervo
