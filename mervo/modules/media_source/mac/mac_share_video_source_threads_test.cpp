// The share video source while a capturer thread hands frames and reports to
// the share adapter and the SDK's threads drive the source: callbacks come
// and go, the status observer is replaced, states change, and the source is
// destroyed with frames still arriving. Run under ThreadSanitizer too.
#include "mervo/modules/media_source/mac/mac_share_video_source.h"

#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace mervo
