#pragma once

// Test support: a stream capturer on the virtual window server and the
// virtual shareable content, with a manual clock and every call it makes of
// the share adapter recorded.

#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"
#include "mervo/modules/media_source/mac/share_capturer_test_base.h"
#include "platform/dispatch/current_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/screen/shareable_content/virtual_shareable_content.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace testing {

struct StreamFrameCall {
  size_t width;
  size_t height;
  platform::video::OSType format;
  uint64_t tag;
  bool locked;
  std::string queue;
};

class StreamAdapterRecord : public ShareCapturerRecord<StreamFrameCall> {
 public:
  using FrameCall = StreamFrameCall;

  StreamAdapterRecord() : ShareCapturerRecord(true) {}

  NqMacShareCaptureKitCapturer::AdapterCalls calls() {
    NqMacShareCaptureKitCapturer::AdapterCalls c;
    c.shareType = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return shareType_;
    };
    c.enableCaptureMouse = [this] { return captureMouse(); };
    c.screenCaptureCallback = [this](int64_t type, int32_t reason) {
      change([&] { reports_.emplace_back(type, reason); });
    };
    c.shareOutputImageBuffer = [this](const platform::video::PixelBufferRef& buffer, uint64_t tag) {
      FrameCall call{buffer->width(), buffer->height(), buffer->pixelFormatType(), tag, buffer->lockCount() > 0,
                     platform::dispatch::currentQueueLabel()};
      if (onFrame_) onFrame_();
      change([&] { frames_.push_back(call); });
    };
    c.showWindowShareBorderUpdateRect = [this](const platform::screen::CGRect& rect) {
      change([&] { shows_.push_back(rect); });
    };
    c.hidenShareBorder = [this] { change([&] { ++hides_; }); };
    return c;
  }

  void setShareType(int64_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    shareType_ = type;
  }
  // Runs inside every frame hand-off (set before frames flow).
  void setOnFrame(std::function<void()> onFrame) { onFrame_ = std::move(onFrame); }

  std::vector<platform::screen::CGRect> shows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shows_;
  }
  int hides() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hides_;
  }

  // Waits (only against a hang) until the record satisfies `done`; also
  // wakes on the capturer's own changes through poke().
  bool waitFor(const std::function<bool()>& done) {
    // Counted from this wait: a long test under a race checker must not
    // use up the limit of its later waits.
    const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (changed_.wait_for(lock, std::chrono::milliseconds(5)) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() > deadline) {
        lock.unlock();
        return done();
      }
    }
  }
  size_t reportCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }

 private:
  static constexpr std::chrono::seconds kSafetyLimit{20};

  template <typename F>
  void change(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    changed_.notify_all();
  }

  std::condition_variable changed_;
  int64_t shareType_ = kNqMacShareTypeWindow;
  std::function<void()> onFrame_;
  std::vector<platform::screen::CGRect> shows_;
  int hides_ = 0;
};

class CaptureKitCapturerTest : public ShareCapturerTest {
 protected:
  static constexpr platform::screen::CGWindowID kWindow = 4242;
  static constexpr pid_t kOwner = 77;

  void SetUp() override {
    display_ = backend_->addScreen({0, platform::screen::CGRectMake(0, 0, 1440, 900), 1, "main", 0xFF202020});
    second_ = backend_->addScreen({0, platform::screen::CGRectMake(1440, 0, 1280, 1024), 1, "second", 0xFF404040});
    platform::screen::VirtualWindowSpec window;
    window.number = kWindow;
    window.ownerPID = kOwner;
    window.ownerName = "Editor";
    window.name = "Notes";
    window.bounds = platform::screen::CGRectMake(100, 120, 640, 480);
    backend_->addWindow(window);
    capturer_ = NqMacShareCaptureKitCapturer::create(record_.calls());
    capturer_->setTag(kNqMacShareApiScreenKit);
    capturer_->setFrame(20);
  }
  void TearDown() override {
    if (capturer_) capturer_->releaseCapturer();
    // Late completions and frames would otherwise reach the next test's
    // record (often at this one's address) and logs.
    EXPECT_TRUE(record_.waitFor([&] { return quiet(); }));
  }
  bool quiet() const {
    if (content_->pendingAnswers() != 0) return false;
    for (const auto& stream : content_->streams())
      if (stream->pendingCallbacks() != 0) return false;
    return true;
  }

  // Selects and starts, and waits for the start report.
  void startWindow(platform::screen::CGWindowID id = kWindow) {
    ASSERT_EQ(capturer_->selectCaptureWindowWithId(id), 0);
    capturer_->start();
    ASSERT_TRUE(record_.waitFor([&] { return record_.reportCount() >= 1; }));
  }
  bool waitReports(size_t n) {
    return record_.waitFor([&] { return record_.reportCount() >= n; });
  }
  bool waitFrames(size_t n) {
    return record_.waitFor([&] { return record_.frameCount() >= n; });
  }

  std::shared_ptr<platform::screen::VirtualShareableContentBackend> content_ =
      platform::screen::VirtualShareableContentBackend::create();
  platform::screen::ScopedShareableContentBackend scopedContent_{content_};
  platform::screen::CGDirectDisplayID display_ = 0;
  platform::screen::CGDirectDisplayID second_ = 0;
  StreamAdapterRecord record_;
  std::shared_ptr<NqMacShareCaptureKitCapturer> capturer_;
};

}  // namespace testing
}  // namespace mervo
