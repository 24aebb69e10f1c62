/*
 * Records the calls a capturer makes of its adapter and lets a test fire its timer ticks by hand.
 * The capturer gets callbacks that write into a record shared between the capture queue and the
 * test thread under one mutex. Moving the clock is always followed by draining the capture queue,
 * so a test reads the record after the ticks have finished.
 */
#pragma once

// Test support: a window image capturer on the virtual window server and a
// manual clock, with every call it makes of the share adapter recorded.

#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"
#include "mervo/modules/media_source/mac/share_capturer_test_base.h"
#include "platform/dispatch/queue.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace testing {

// Holds copies of the pixels, so a test can examine a frame after the capturer has let go of its
// buffer.
struct WindowFrameCall {
  size_t width = 0;
  size_t height = 0;
  uint64_t tag = 0;
  uint32_t format = 0;
  std::string queue;
  // The planes, packed without padding.
  std::vector<uint8_t> luma;
  // Two interleaved bytes for each chroma sample.
  std::vector<uint8_t> chroma;
};

// Adds the border calls to the shared record, and one event list that keeps the order across
// reports, frames and border calls.
class WindowShareAdapterRecord : public ShareCapturerRecord<WindowFrameCall> {
 public:
  using FrameCall = WindowFrameCall;

  WindowShareAdapterRecord() : ShareCapturerRecord(false) {}

  // The callbacks hold a plain pointer to this record, so it must outlive the last call the
  // capturer makes.
  NqMacShareCGImageCapturer::AdapterCalls calls() {
    NqMacShareCGImageCapturer::AdapterCalls c;
    c.enableCaptureMouse = [this] { return captureMouse(); };
    c.screenCaptureCallback = [this](int64_t type, int32_t reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(type, reason);
      events_.push_back("report " + std::to_string(type) + "," + std::to_string(reason));
    };
    c.shareOutputImageBuffer = [this](const platform::video::PixelBufferRef& buffer, uint64_t tag) {
      // The queue label has to be read here, inside the call, as it names the queue running at
      // that moment.
      FrameCall call{buffer->width(), buffer->height(), tag, buffer->pixelFormatType(),
                     platform::dispatch::currentQueueLabel(), {}, {}};
      buffer->lockBaseAddress(platform::video::kPixelBufferLock_ReadOnly);
      copyPlane(*buffer, 0, &call.luma);
      copyPlane(*buffer, 1, &call.chroma);
      buffer->unlockBaseAddress(platform::video::kPixelBufferLock_ReadOnly);
      // Taken after the planes are copied, so readers are not held up by the copying.
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(call));
      events_.push_back("frame");
    };
    c.hidenShareBorder = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back("hide");
    };
    c.showWindowShareBorderUpdateRect = [this](const platform::screen::CGRect& rect) {
      std::lock_guard<std::mutex> lock(mutex_);
      shownRects_.push_back(rect);
      events_.push_back("show");
    };
    return c;
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<platform::screen::CGRect> shownRects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shownRects_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
    frames_.clear();
    events_.clear();
    shownRects_.clear();
  }

 private:
  static void copyPlane(const platform::video::PixelBuffer& buffer, size_t plane, std::vector<uint8_t>* out) {
    const auto* base = static_cast<const uint8_t*>(buffer.baseAddressOfPlane(plane));
    if (!base) return;
    // A 120 pixel wide frame has 120 luma bytes in a row, and 60 chroma samples of two bytes,
    // again 120.
    const size_t rowBytes = plane == 0 ? buffer.widthOfPlane(0) : buffer.widthOfPlane(1) * 2;
    const size_t rows = buffer.heightOfPlane(plane);
    out->resize(rowBytes * rows);
    // Goes row by row because the source rows may be padded, while the copy is packed.
    for (size_t y = 0; y < rows; ++y)
      std::memcpy(out->data() + y * rowBytes, base + y * buffer.bytesPerRowOfPlane(plane), rowBytes);
  }

  std::vector<std::string> events_;
  std::vector<platform::screen::CGRect> shownRects_;
};

class WindowImageCapturerTest : public ShareCapturerTest {
 protected:
  static constexpr platform::screen::CGRect kWindowBounds{{40, 32}, {120, 80}};
  static constexpr uint32_t kWindowColor = 0xFF3366CC;

  void SetUp() override {
    main_ = backend_->addScreen({0, platform::screen::CGRectMake(0, 0, 320, 240), 1, "main", 0xFF000000});
    platform::screen::VirtualWindowSpec spec;
    spec.ownerPID = 4242;
    spec.ownerName = "Editor";
    spec.name = "notes";
    spec.bounds = kWindowBounds;
    spec.fillColor = kWindowColor;
    window_ = backend_->addWindow(spec);
    // The window must be on the server and the callbacks ready before this, since tests select and
    // start right away.
    capturer_ = NqMacShareCGImageCapturer::create(record_.calls());
    capturer_->setTag(kNqMacShareApiCGImage);
  }
  void TearDown() override {
    if (capturer_) {
      // Release first so no new ticks arrive, then drain so that work already queued ends while
      // record_ still exists.
      capturer_->releaseCapturer();
      drain();
    }
  }
  // Lets the ticks due in `by` fire and the capture queue finish them.
  void advance(std::chrono::nanoseconds by) {
    // The clock moves first to make the ticks due; draining earlier would leave their work
    // unfinished when the test reads the record.
    clock_->advance(std::chrono::duration_cast<platform::dispatch::Duration>(by));
    drain();
  }
  // Start and the first tick, which is due at once.
  void startAndFirstTick() {
    capturer_->start();
    advance(std::chrono::nanoseconds(0));
  }
  // `count` more ticks at the default 15 frames per second.
  void ticks(int count) {
    for (int i = 0; i < count; ++i) advance(std::chrono::nanoseconds(kInterval15));
  }
  // An empty block run synchronously returns after the work queued ahead of it.
  void drain() { capturer_->taskQueue()->sync([] {}); }

  // 1000000000 / 15 with the fraction dropped. A step one nanosecond shorter would miss the tick.
  static constexpr int64_t kInterval15 = 66666666;

  platform::screen::CGDirectDisplayID main_ = 0;
  platform::screen::CGWindowID window_ = 0;
  // Declared before capturer_, so it is destroyed after it.
  WindowShareAdapterRecord record_;
  std::shared_ptr<NqMacShareCGImageCapturer> capturer_;
};

}  // namespace testing
}  // namespace mervo
