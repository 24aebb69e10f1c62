#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter_test_fakes.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/screen_test_support.h"

namespace mervo {
namespace {

namespace ps = platform::screen;
using testing::FakeShareBorder;
using testing::FakeShareCapturer;

constexpr int kMaxFrames = 200000;
constexpr int kSelections = 50;
constexpr int kRaceRounds = 2000;

class NqMacShareAdapterThreadsTest : public ps::VirtualScreenTest {
 protected:
  void SetUp() override {
    display_ = backend_->addScreen({.bounds = ps::CGRectMake(0, 0, 1920, 1080)});
    window_ = backend_->addWindow({.ownerPID = 7, .ownerName = "Editor", .name = "notes",
                                   .bounds = ps::CGRectMake(10, 20, 300, 200)});
    session_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareAVSessionCapturer");
    images_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareCGImageCapturer");
    adapter_->setCapturerFactory(kNqMacShareApiAVSession, [this] { return session_; });
    adapter_->setCapturerFactory(kNqMacShareApiCGImage, [this] { return images_; });
    adapter_->setBorderFactory([] { return std::make_shared<FakeShareBorder>(); });
    adapter_->setOnScreenShareCallback([this](int64_t, int32_t) { reports_.fetch_add(1); });
    adapter_->setOnOutputVideoBuffer([this](const platform::video::PixelBufferRef&) { frames_.fetch_add(1); });
    platform::video::PixelBuffer::create(16, 16, platform::video::kPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                         &buffer_);
  }
  void TearDown() override {
    adapter_->removeNotification();
    platform::dispatch::runMainQueueUntilIdle();
  }

  platform::foundation::ScopedOperatingSystemVersion version_{{14, 0, 0}};
  std::shared_ptr<NqMacShareAdapter> adapter_ = NqMacShareAdapter::create();
  ps::CGDirectDisplayID display_ = 0;
  ps::CGWindowID window_ = 0;
  std::shared_ptr<FakeShareCapturer> session_, images_;
  platform::video::PixelBufferRef buffer_;
  std::atomic<int> reports_{0};
  std::atomic<int> frames_{0};
};

// The display capturer hands frames over under its own lock, and a switch
// takes that lock while it holds the adapter's.
TEST_F(NqMacShareAdapterThreadsTest, SelectionDuringABurstOfDisplayFramesEndsWithoutDeadlock) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {});
  adapter_->start();
  ASSERT_TRUE(adapter_->bSharing());

  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int i = 0; i < kMaxFrames && !done.load(); ++i) session_->deliver(buffer_);
  });
  while (frames_.load() == 0) std::this_thread::yield();
  for (int i = 0; i < kSelections; ++i) adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {});
  done.store(true);
  feeder.join();

  const int before = frames_.load();
  session_->deliver(buffer_);
  EXPECT_EQ(frames_.load(), before + 1) << "frames of the current capturer pass again";
  EXPECT_EQ(reports_.load(), 1) << "only the first start reached the source";
}

// Frames, reports and border updates from capture threads while the source
// switches, pauses and resumes and the main queue draws the border.
TEST_F(NqMacShareAdapterThreadsTest, CaptureThreadsAndSourceCallsRaceFree) {
  adapter_->selectShareScreenId(window_, kNqMacShareTypeWindow, {});
  adapter_->start();

  std::thread frames([&] {
    for (int i = 0; i < kRaceRounds; ++i) {
      images_->deliver(buffer_);
      session_->deliver(buffer_);
    }
  });
  std::thread reports([&] {
    for (int i = 0; i < kRaceRounds; ++i) {
      images_->report(i % 2 ? kNqMacShareReportResume : kNqMacShareReportPause, kNqMacShareReasonWindowState);
      adapter_->showWindowShareBorderUpdateRect(ps::CGRectMake(10, 20, 300, 200));
      (void)adapter_->enableCaptureMouse();
      (void)adapter_->getHighLightWidth();
    }
  });
  for (int i = 0; i < kSelections; ++i) {
    const bool display = i % 2;
    adapter_->selectShareScreenId(display ? display_ : window_, display ? kNqMacShareTypeDisplay : kNqMacShareTypeWindow,
                                  {});
    adapter_->setFrame(i);
    adapter_->pause();
    adapter_->resume();
    backend_->switchActiveSpace();
    platform::dispatch::runMainQueueUntilIdle();
  }
  frames.join();
  reports.join();
  adapter_->stop();
  adapter_->clearCallback();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_FALSE(adapter_->bSharing());
}

}  // namespace
}  // namespace mervo
