#pragma once

// Test support shared by the share capturers' fixtures: the adapter calls
// every capturer makes alike, recorded, and the virtual window server with
// a manual clock the capturers run on.

#include "platform/dispatch/clock.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mervo {
namespace testing {

// The mouse setting a capturer reads, and the reports and frames it hands
// over, in order. A capturer's own record adds the calls only it makes,
// under the same lock.
template <typename FrameCall>
class ShareCapturerRecord {
 public:
  void setCaptureMouse(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    captureMouse_ = on;
  }
  std::vector<std::pair<int64_t, int32_t>> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<FrameCall> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t frameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 protected:
  explicit ShareCapturerRecord(bool captureMouse) : captureMouse_(captureMouse) {}

  bool captureMouse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return captureMouse_;
  }

  mutable std::mutex mutex_;
  bool captureMouse_;
  std::vector<std::pair<int64_t, int32_t>> reports_;
  std::vector<FrameCall> frames_;
};

// The virtual window server as the process's screens and a manual clock as
// the capturers' clock, both in place for the whole test.
class ShareCapturerTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::screen::VirtualScreenBackend> backend_ = platform::screen::VirtualScreenBackend::create();
  platform::screen::ScopedBackend scopedBackend_{backend_};
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
};

}  // namespace testing
}  // namespace mervo
