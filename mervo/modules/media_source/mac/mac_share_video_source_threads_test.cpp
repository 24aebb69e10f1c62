// The share video source while a capturer thread hands frames and reports to
// the share adapter and the SDK's threads drive the source: callbacks come
// and go, the status observer is replaced, states change, and the source is
// destroyed with frames still arriving. Run under ThreadSanitizer too.
#include "mervo/modules/media_source/mac/mac_share_video_source.h"

#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pv = platform::video;
namespace ps = platform::screen;

class CountingObserver : public SourceCallBack {
 public:
  void OnScreenCaptureStarted() override { ++reports; }
  void OnScreenCapturePaused(int32_t) override { ++reports; }
  void OnScreenCaptureResumed(int32_t) override { ++reports; }
  void OnScreenCaptureStoped(int32_t) override { ++reports; }
  void OnFirstLocalVideoFrame(int32_t, int32_t) override {}
  void OnFirstLocalScreenFrame(int32_t, int32_t) override {}
  void OnDeviceError(int32_t, const char*) override { ++errors; }
  std::atomic<int> reports{0};
  std::atomic<int> errors{0};
};

// Reports nothing from its own operations: the capture thread does.
class QuietCapturer : public NqMacShareProtocol {
 public:
  void setFrame(int32_t) override {}
  void setPreset(const ps::CGSize&) override {}
  void start() override {}
  void stop() override {}
  void pause() override {}
  void resume() override {}
  void releaseCapturer() override {}
  int32_t selectCaptureWindowWithId(uint32_t id) override { return static_cast<int32_t>(id_ = id) * 0; }
  uint32_t getCaptureWindowId() override { return id_; }
  uint64_t tag() override { return tag_.load(); }
  void setTag(uint64_t tag) override { tag_.store(tag); }
  const char* className() const override { return "QuietCapturer"; }

 private:
  std::atomic<uint32_t> id_{0};
  std::atomic<uint64_t> tag_{0};
};

class MacShareVideoSourceThreadsTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 300;
  static constexpr int kRounds = 100;

  void SetUp() override {
    backend_->addScreen({kDisplay, {{0, 0}, {1920, 1080}}, 1, "Main", 0xFF000000});
    backend_->setScreenCaptureAccess(true);
    adapter_->setBSharing(false);
    capturer_->setTag(kNqMacShareApiAVSession);
    adapter_->setSessionCapturer(capturer_);
    pv::PixelBuffer::create(96, 64, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer_);
  }
  void TearDown() override {
    adapter_->setSessionCapturer(nullptr);
    adapter_->setBSharing(false);
  }
  // The capture thread: a frame and, every tenth, a report, as a capturer's
  // queue hands them to the adapter.
  std::thread captureThread(int frames) {
    return std::thread([this, frames] {
      for (int i = 0; i < frames || (frames == 0 && !stop_.load()); ++i) {
        buffer_->lockBaseAddress(0);
        adapter_->shareOutputImageBuffer(buffer_, kNqMacShareApiAVSession);
        buffer_->unlockBaseAddress(0);
        if (i % 10 == 0) adapter_->screenCaptureCallback(i % 20 == 0 ? 3 : 4, 0);
        delivered_.fetch_add(1);
      }
    });
  }
  void selectDisplay(MacShareVideoSource& source) {
    MERVOScreenCaptureProperty property;
    property.enableHighLight = false;
    source.SelectCaptureTarget(MacThumbnails::sourceIdHandle(kDisplay), 1, RECT{}, property);
  }

  static constexpr ps::CGDirectDisplayID kDisplay = 7;
  platform::foundation::ScopedOperatingSystemVersion version_{{12, 0, 0}};
  std::shared_ptr<ps::VirtualScreenBackend> backend_ = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scopedBackend_{backend_};
  std::shared_ptr<NqMacShareAdapter> adapter_ = NqMacShareAdapter::sharedInstance();
  std::shared_ptr<QuietCapturer> capturer_ = std::make_shared<QuietCapturer>();
  pv::PixelBufferRef buffer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> delivered_{0};
};

TEST_F(MacShareVideoSourceThreadsTest, CallbacksObserversAndStatesChangeWhileFramesArrive) {
  auto source = std::make_unique<MacShareVideoSource>();
  auto first = std::make_shared<CountingObserver>();
  source->SetSourceStatuCb(first);
  std::atomic<int> kept{0};
  source->SetPushMediaDataCb([&](const VideoFrame* frame) { kept.fetch_add(frame->width_ == 96 ? 1 : 0); }, "kept",
                             false);
  selectDisplay(*source);
  ASSERT_TRUE(source->Start().ok());
  std::thread capture = captureThread(kFrames);
  std::thread sdk([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string key = "k" + std::to_string(i % 4);
      source->SetPushMediaDataCb([](const VideoFrame*) {}, key, false);
      source->RemovePushMediaDataCb(key);
      (void)source->Pause();
      (void)source->Resume();
      if (i % 10 == 0) source->SetSourceStatuCb(std::make_shared<CountingObserver>());
    }
    source->SetSourceStatuCb(first);
  });
  capture.join();
  sdk.join();
  EXPECT_EQ(kept.load(), kFrames) << "the callback that stayed saw every frame";
  // Removals that raced a delivery were applied by a later one.
  buffer_->lockBaseAddress(0);
  adapter_->shareOutputImageBuffer(buffer_, kNqMacShareApiAVSession);
  buffer_->unlockBaseAddress(0);
  EXPECT_EQ(source->callbackCount(), 1);
  EXPECT_EQ(source->getState(), MediaState::Started);
  source.reset();
}

TEST_F(MacShareVideoSourceThreadsTest, DestroyedWhileFramesAndReportsArrive) {
  auto observer = std::make_shared<CountingObserver>();
  std::atomic<int> frames{0};
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(observer);
  source->SetErrorCallback(observer);
  source->SetPushMediaDataCb([&](const VideoFrame*) { frames.fetch_add(1); }, "a", false);
  selectDisplay(*source);
  ASSERT_TRUE(source->Start().ok());
  std::thread capture = captureThread(0);
  while (frames.load() < 20) std::this_thread::yield();
  source.reset();
  const int framesAtReset = frames.load();
  const int reportsAtReset = observer->reports.load();
  const int deliveredAtReset = delivered_.load();
  while (delivered_.load() < deliveredAtReset + 50) std::this_thread::yield();
  stop_.store(true);
  capture.join();
  // Errors of a start on another thread after the source is gone.
  backend_->setScreenCaptureAccess(false);
  std::thread([this] { adapter_->start(); }).join();
  EXPECT_EQ(frames.load(), framesAtReset);
  EXPECT_EQ(observer->reports.load(), reportsAtReset);
  EXPECT_EQ(observer->errors.load(), 0);
}

// The whole road on the real display capturer: its session and buffer queues
// driven by a clock thread, the SDK thread pausing, resuming and switching the
// share, the main thread running the border steps, frames through the source's
// push callbacks.
class MacShareVideoSourceDisplayThreadsTest : public ::testing::Test {
 protected:
  static constexpr int kRounds = 40;
  // Only a deadlock takes this long; the process then ends instead of hanging.
  static constexpr std::chrono::seconds kWatchdog{60};

  void SetUp() override {
    // The main queue's receiver is made by the main thread, where TSan sees it.
    platform::dispatch::mainQueue()->async([] {});
    platform::dispatch::runMainQueueUntilIdle();
    backend_->addScreen({kDisplay, {{0, 0}, {128, 96}}, 1, "Main", 0xFF204060});
    backend_->setScreenCaptureAccess(true);
    adapter_->setBSharing(false);
    adapter_->setSessionCapturer(nullptr);
    adapter_->setCapturerFactory(kNqMacShareApiAVSession, [this] {
      capturer_ = NqMacShareAVSessionCapturer::create(NqMacShareAVSessionCapturer::callsTo(adapter_));
      return capturer_;
    });
  }
  void TearDown() override {
    adapter_->setSessionCapturer(nullptr);
    adapter_->setCapturerFactory(kNqMacShareApiAVSession, [] { return NqMacShareAVSessionCapturer::create(); });
    adapter_->setBSharing(false);
    platform::dispatch::runMainQueueUntilIdle();
  }
  void selectDisplay(MacShareVideoSource& source) {
    MERVOScreenCaptureProperty property;
    property.enableHighLight = false;
    source.SelectCaptureTarget(MacThumbnails::sourceIdHandle(kDisplay), 1, RECT{}, property);
  }
  // Runs the main queue until `ready`; a deadlock ends the process instead
  // of hanging it.
  template <typename Ready>
  void waitFor(Ready ready, const char* what) {
    while (!ready()) {
      platform::dispatch::runMainQueueUntilIdle();
      if (std::chrono::steady_clock::now() - start_ > kWatchdog) {
        ADD_FAILURE() << what << " did not come: deadlock";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
      }
      std::this_thread::yield();
    }
  }
  void drain() {
    capturer_->sessionQueue()->sync([] {});
    capturer_->bufferQueue()->sync([] {});
    capturer_->sessionQueue()->sync([] {});
  }

  static constexpr ps::CGDirectDisplayID kDisplay = 9;
  platform::foundation::ScopedOperatingSystemVersion version_{{12, 0, 0}};
  std::shared_ptr<ps::VirtualScreenBackend> backend_ = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scopedBackend_{backend_};
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<NqMacShareAdapter> adapter_ = NqMacShareAdapter::sharedInstance();
  std::shared_ptr<NqMacShareAVSessionCapturer> capturer_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TEST_F(MacShareVideoSourceDisplayThreadsTest, SdkClockAndMainThreadsDriveTheRealDisplayCapture) {
  using namespace std::chrono_literals;
  auto observer = std::make_shared<CountingObserver>();
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(observer);
  source->SetErrorCallback(observer);
  std::atomic<int> frames{0};
  std::atomic<int> wrongSize{0};
  source->SetPushMediaDataCb(
      [&](const VideoFrame* frame) {
        frames.fetch_add(1);
        if (frame->width_ != 128 || frame->height_ != 96) wrongSize.fetch_add(1);
      },
      "sink", false);
  selectDisplay(*source);
  ASSERT_TRUE(source->Start().ok());
  ASSERT_TRUE(capturer_);

  std::atomic<bool> done{false};
  std::thread clockDriver([&] {
    while (!done.load()) {
      clock_->advance(67ms);
      std::this_thread::yield();
    }
  });
  std::future<void> sdk = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string key = "k" + std::to_string(i % 3);
      source->SetPushMediaDataCb([](const VideoFrame*) {}, key, false);
      (void)source->Pause();
      if (i % 2) selectDisplay(*source);
      (void)source->Resume();
      selectDisplay(*source);
      source->RemovePushMediaDataCb(key);
    }
  });
  waitFor([&] { return sdk.wait_for(0s) == std::future_status::ready; }, "the SDK thread");
  sdk.get();
  // A selection that raced a resume's report may have only prepared a fresh
  // session: one more pause and resume runs the current one.
  drain();
  ASSERT_TRUE(source->Pause().ok());
  ASSERT_TRUE(source->Resume().ok());
  // Frames of the current capturer pass again once the switches are over.
  const int framesAfterSwitches = frames.load();
  waitFor([&] { return frames.load() > framesAfterSwitches; }, "a frame after the switches");
  done.store(true);
  clockDriver.join();

  ASSERT_TRUE(source->Stop().ok());
  drain();
  const int framesAtStop = frames.load();
  clock_->advance(67ms * 4);
  drain();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(frames.load(), framesAtStop) << "no frame after the stop";
  EXPECT_EQ(wrongSize.load(), 0);
  EXPECT_GE(observer->reports.load(), 1);
  EXPECT_FALSE(adapter_->bSharing());
  source.reset();
}

}  // namespace
}  // namespace mervo
