#pragma once

// Test support: a device callback that writes down every event as text
// ("change cam-1 2 0", "default spk-a spk-b 1"), whether it ran on the main
// thread, and what a test's probe saw at that moment; and counts the events
// that arrive once it is closed.

#include "mervo/modules/device_manager/device_detection_callback.h"
#include "platform/dispatch/main_queue.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

struct DetectionEvent {
  std::string text;
  bool onMain = false;
  // What the probe returned at the time of the event.
  std::string probe;
};

class DetectionRecorder final : public DeviceDetectionCallback {
 public:
  using Probe = std::function<std::string()>;

  void OnDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override {
    add("change " + std::string(deviceId) + " " + std::to_string(type) + " " + std::to_string(static_cast<int>(state)));
  }
  void onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type) override {
    add("default " + std::string(previousDeviceId) + " " + std::string(newDeviceId) + " " + std::to_string(type));
  }

  // Called at every event, on the event's thread; set before events come.
  void setProbe(Probe probe) { probe_ = std::move(probe); }

  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const DetectionEvent& event : events_) out.push_back(event.text);
    return out;
  }
  std::vector<DetectionEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // From now on every event counts as late.
  void close() { closed_.store(true); }
  void reopen() { closed_.store(false); }
  size_t late() const { return late_.load(); }

 private:
  void add(std::string text) {
    DetectionEvent event{std::move(text), platform::dispatch::isMainThread(), probe_ ? probe_() : std::string()};
    if (closed_.load()) late_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<DetectionEvent> events_;
  Probe probe_;
  std::atomic<bool> closed_{false};
  std::atomic<size_t> late_{0};
};

}  // namespace mervo::testing
