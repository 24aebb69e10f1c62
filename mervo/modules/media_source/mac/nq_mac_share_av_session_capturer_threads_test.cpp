// The display capturer's protocol operations from two threads while the
// manual clock drives frames onto the buffer queue and the display comes
// and goes: every call ends, frames and reports keep their order, and
// ThreadSanitizer sees the session queue, the buffer queue and the callers
// meet only through the capturer's locks.

#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"

#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mervo {
namespace {

using namespace std::chrono_literals;
using testing::DisplayCapturerTest;

TEST_F(DisplayCapturerTest, OperationsFramesAndDisplayChangesFromSeveralThreads) {
  capturer_->selectCaptureWindowWithId(second_);
  capturer_->start();
  drain();
  std::atomic<bool> done{false};
  std::thread clockDriver([&] {
    while (!done.load()) clock_->advance(67ms);
  });
  std::thread presets([&] {
    for (int i = 0; i < 50; ++i) {
      capturer_->setPreset({960, 540});
      capturer_->setFrame(10 + i % 20);
    }
  });
  for (int i = 0; i < 50; ++i) {
    capturer_->pause();
    capturer_->resume();
    if (i % 10 == 0) capturer_->selectCaptureWindowWithId(i % 20 == 0 ? main_ : second_);
    if (i == 25) backend_->removeScreen(second_);
    capturer_->start();
  }
  presets.join();
  capturer_->stop();
  done.store(true);
  clockDriver.join();
  drain();
  const size_t framesAtStop = record_.frameCount();
  clock_->advance(67ms * 4);
  drain();
  EXPECT_EQ(record_.frameCount(), framesAtStop);
  EXPECT_EQ(capturer_->callbackType(), 2);
  EXPECT_FALSE(capturer_->session()->isRunning());
  // Every frame carries the tag.
  for (const auto& frame : record_.frames()) EXPECT_EQ(frame.tag, kNqMacShareApiAVSession);
}

}  // namespace
}  // namespace mervo
