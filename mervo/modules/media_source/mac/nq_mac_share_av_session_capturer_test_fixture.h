#pragma once

// Test support: a display capturer on the virtual window server and a
// manual clock, with every call it makes of the share adapter recorded.

#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"
#include "mervo/modules/media_source/mac/share_capturer_test_base.h"
#include "platform/dispatch/queue.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace testing {

struct DisplayFrameCall {
  size_t width;
  size_t height;
  uint64_t tag;
  bool locked;
  std::string queue;
};

class ShareAdapterRecord : public ShareCapturerRecord<DisplayFrameCall> {
 public:
  using FrameCall = DisplayFrameCall;

  ShareAdapterRecord() : ShareCapturerRecord(true) {}

  NqMacShareAVSessionCapturer::AdapterCalls calls() {
    NqMacShareAVSessionCapturer::AdapterCalls c;
    c.enableCaptureMouse = [this] { return captureMouse(); };
    c.screenCaptureCallback = [this](int64_t type, int32_t reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(type, reason);
    };
    c.shareOutputImageBuffer = [this](const platform::video::PixelBufferRef& buffer, uint64_t tag) {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back({buffer->width(), buffer->height(), tag, buffer->lockCount() > 0,
                         platform::dispatch::currentQueueLabel()});
    };
    return c;
  }
};

class DisplayCapturerTest : public ShareCapturerTest {
 protected:
  void SetUp() override {
    main_ = backend_->addScreen({0, platform::screen::CGRectMake(0, 0, 64, 36), 1, "main", 0xFF404040});
    second_ = backend_->addScreen({0, platform::screen::CGRectMake(64, 0, 32, 18), 1, "second", 0xFFC0C0C0});
    capturer_ = NqMacShareAVSessionCapturer::create(record_.calls());
    capturer_->setTag(kNqMacShareApiAVSession);
  }
  void TearDown() override {
    if (capturer_) {
      capturer_->releaseCapturer();
      drain();
    }
  }
  // Lets the timers due in `by` fire and the queues finish what they got.
  void advance(std::chrono::milliseconds by) {
    clock_->advance(by);
    drain();
  }
  void drain() {
    capturer_->sessionQueue()->sync([] {});
    capturer_->bufferQueue()->sync([] {});
    capturer_->sessionQueue()->sync([] {});
  }
  // Shares the second display for a frame, then turns it into a mirror of
  // the main screen and lets the next capture tick see that.
  void shareSecondDisplayThenMirrorIt() {
    capturer_->selectCaptureWindowWithId(second_);
    capturer_->start();
    drain();
    advance(std::chrono::milliseconds(67));
    ASSERT_TRUE(backend_->removeScreen(second_));
    backend_->setMirroredDisplays({second_});
    advance(std::chrono::milliseconds(67));
  }

  platform::screen::CGDirectDisplayID main_ = 0;
  platform::screen::CGDirectDisplayID second_ = 0;
  ShareAdapterRecord record_;
  std::shared_ptr<NqMacShareAVSessionCapturer> capturer_;
};

}  // namespace testing
}  // namespace mervo
