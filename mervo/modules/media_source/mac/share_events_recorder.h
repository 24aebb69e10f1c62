#pragma once

// Test support: a status and error observer of a share source that records
// what it heard, in order, as "started", "paused <reason>", "resumed
// <reason>", "stoped <reason>" and "error <code> <message>".

#include "mervo/modules/media_source/source_callback.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace testing {

class ShareEventsRecorder : public SourceCallBack {
 public:
  void OnScreenCaptureStarted() override { add("started"); }
  void OnScreenCapturePaused(int32_t reason) override { add("paused " + std::to_string(reason)); }
  void OnScreenCaptureResumed(int32_t reason) override { add("resumed " + std::to_string(reason)); }
  void OnScreenCaptureStoped(int32_t reason) override { add("stoped " + std::to_string(reason)); }
  void OnFirstLocalVideoFrame(int32_t, int32_t) override {}
  void OnFirstLocalScreenFrame(int32_t, int32_t) override {}
  void OnDeviceError(int32_t code, const char* message) override {
    add("error " + std::to_string(code) + " " + message);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace testing
}  // namespace mervo
