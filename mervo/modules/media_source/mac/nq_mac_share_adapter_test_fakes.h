/*
 * Stands in for the capturers and the border behind NqMacShareAdapter, so a test can drive the
 * adapter without capturing a screen. Calls from the adapter are logged as short strings such as
 * "select:5", which the test compares. In the other direction the test pushes frames and reports
 * back through a weak adapter pointer, and these do nothing once the adapter is gone. The
 * capturer's log is guarded by a mutex because tests use it from several threads.
 */
#pragma once

// Test support: capturers and a border that record what the share adapter
// asks of them and answer through the adapter as real ones do.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_protocol.h"

namespace mervo {
namespace testing {

class FakeShareCapturer : public NqMacShareProtocol {
 public:
  // The name is kept as a raw pointer, so it must outlive the fake; a string literal does.
  FakeShareCapturer(std::weak_ptr<NqMacShareAdapter> adapter, const char* name) : adapter_(std::move(adapter)), name_(name) {}

  // Reports each state change synchronously, as the window image capturer does.
  bool reports = true;
  std::atomic<int32_t> selectResult{0};

  void setFrame(int32_t frame) override { record("setFrame:" + std::to_string(frame)); }
  // Fractions are cut off in the log: 1279.9 by 720 is recorded as "setPreset:1279x720".
  void setPreset(const platform::screen::CGSize& preset) override {
    record("setPreset:" + std::to_string(static_cast<int>(preset.width)) + "x" +
           std::to_string(static_cast<int>(preset.height)));
  }
  void start() override { change("start", kNqMacShareReportStart); }
  void stop() override { change("stop", kNqMacShareReportStop); }
  void pause() override { change("pause", kNqMacShareReportPause); }
  void resume() override { change("resume", kNqMacShareReportResume); }
  void releaseCapturer() override {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("releaseCapturer");
  }
  int32_t selectCaptureWindowWithId(uint32_t windowId) override {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("select:" + std::to_string(windowId));
    windowId_ = windowId;
    return selectResult.load();
  }
  // Read without the mutex, like tag(), so the adapter may ask even while deliver() holds it.
  uint32_t getCaptureWindowId() override { return windowId_.load(); }
  uint64_t tag() override { return tag_.load(); }
  void setTag(uint64_t tag) override {
    tag_.store(tag);
    record("setTag:" + std::to_string(tag));
  }
  const char* className() const override { return name_; }

  // One frame the way the display capturer sends it: under its own lock.
  void deliver(const platform::video::PixelBufferRef& buffer) {
    // The mutex is not recursive, so if the adapter called a recording method such as stop() on
    // this thread during the frame, it would lock up.
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto adapter = adapter_.lock()) adapter->shareOutputImageBuffer(buffer, tag_.load());
  }
  void report(int64_t type, int32_t reason) {
    if (auto adapter = adapter_.lock()) adapter->screenCaptureCallback(type, reason);
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
  }

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
  }
  // record() lets go of the mutex before the report is sent, so the adapter may call back into
  // this fake while it handles the report.
  void change(const char* call, int64_t type) {
    record(call);
    if (reports) report(type, kNqMacShareReasonRequested);
  }

  std::weak_ptr<NqMacShareAdapter> adapter_;
  const char* name_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  // Frames carry 99 until setTag() replaces it.
  std::atomic<uint64_t> tag_{99};
  std::atomic<uint32_t> windowId_{0};
};

// Neither vector is locked, so calls and reads must not overlap between threads.
class FakeShareBorder : public NqMacShareBorderProtocol {
 public:
  void showShareScreenBorder(int32_t displayId) override { calls.push_back("screen:" + std::to_string(displayId)); }
  void showShareWindowBorder(int32_t windowNumber, const platform::screen::CGRect& rect) override {
    calls.push_back("window:" + std::to_string(windowNumber));
    frames.push_back(rect);
  }
  void hidenGreenBorder() override { calls.push_back("hide"); }

  std::vector<std::string> calls;
  // Filled by window borders only, so its indexes differ from those of calls: after "screen:1",
  // "window:5", "hide" it holds one rect, at index 0.
  std::vector<platform::screen::CGRect> frames;
};

}  // namespace testing
}  // namespace mervo
