#pragma once

// Test support: the shared camera capturer over a virtual camera backend on
// a manual clock, put back to its first state around every test, with the
// frames it delivers recorded.

#include "mervo/modules/media_source/mac/nq_mac_camera.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {

struct NqMacCameraTestPeer {
  // Back to what a new instance holds; the camera choice is forgotten.
  static void reset(NqMacCamera& camera) {
    std::lock_guard<std::recursive_mutex> lock(camera.stateMutex_);
    if (camera.captureSession_ && camera.captureSession_->isRunning()) camera.stopBody();
    camera.captureSession_.reset();
    camera.captureInput_.reset();
    camera.respondOutput_.reset();
    camera.bRunning_ = false;
    camera.frame_ = 0;
    camera.preset_ = NqMacCameraSize{1280, 720};
    camera.sessionPreset_ = platform::video::kCaptureSessionPreset1280x720;
    camera.onCameraDidReady_ = nullptr;
    camera.setSampleBufferBlock(nullptr);
    NqMacCamera::setCaptureDeviceWithUniqueID(std::string());
  }
  static bool running(NqMacCamera& camera) {
    std::lock_guard<std::recursive_mutex> lock(camera.stateMutex_);
    return camera.bRunning_;
  }
  static std::shared_ptr<platform::dispatch::Queue> captureQueue(NqMacCamera& camera) { return camera.captureQueue_; }
};

namespace testing {

// What one delivery showed of its pixel buffer.
struct DeliveredFrame {
  bool present = false;
  platform::video::OSType pixelFormat = 0;
  size_t width = 0;
  size_t height = 0;
  size_t planes = 0;
  bool locked = false;
  std::string queueLabel;
};

class DeliveredFrames {
 public:
  NqMacCamera::SampleBufferBlock block() {
    return [this](platform::video::PixelBuffer* buffer) {
      DeliveredFrame frame;
      frame.queueLabel = platform::dispatch::currentQueueLabel();
      if (buffer) {
        frame.present = true;
        frame.pixelFormat = buffer->pixelFormatType();
        frame.width = buffer->width();
        frame.height = buffer->height();
        frame.planes = buffer->planeCount();
        frame.locked = buffer->lockCount() > 0 && buffer->baseAddressOfPlane(0) && buffer->baseAddressOfPlane(1);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(frame);
    };
  }
  std::vector<DeliveredFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DeliveredFrame> frames_;
};

class VirtualCameraTest : public ::testing::Test {
 protected:
  // The rate the delivery tests run at: 50 ms a frame, exact on the clock.
  static constexpr int kTestFrameRate = 20;
  static constexpr std::chrono::milliseconds kTestFrameInterval{50};

  void SetUp() override {
    clock_ = std::make_shared<platform::dispatch::ManualClock>();
    scopedClock_ = std::make_unique<platform::dispatch::ScopedClock>(clock_);
    backend_ = platform::video::VirtualCameraBackend::create();
    scopedBackend_ = std::make_unique<platform::video::ScopedBackend>(backend_);
    camera_ = NqMacCamera::sharedInstance();
    NqMacCameraTestPeer::reset(*camera_);
    backend_->clearOperations();
  }

  void TearDown() override {
    NqMacCameraTestPeer::reset(*camera_);
    drainCaptureQueue();
    platform::dispatch::runMainQueueUntilIdle();
    scopedBackend_.reset();
    scopedClock_.reset();
  }

  // A camera with one format per size, each with the range minFps..maxFps.
  void addCamera(const std::string& uniqueID, std::vector<platform::video::VideoDimensions> sizes = {{1280, 720}},
                 double minFps = 1, double maxFps = 30) {
    backend_->addCamera(platform::video::VirtualCameraSpec::camera(uniqueID, "Camera " + uniqueID, sizes, minFps,
                                                                   maxFps));
  }

  // Frames recorded from here on.
  void recordFrames() { camera_->setSampleBufferBlock(frames_.block()); }

  void drainCaptureQueue() { NqMacCameraTestPeer::captureQueue(*camera_)->sync([] {}); }

  // Moves the clock one frame interval at a time and lets each frame reach
  // the block before the next falls due, so no frame is discarded late.
  void stepFrames(int count, platform::dispatch::Duration interval = kTestFrameInterval) {
    for (int i = 0; i < count; ++i) {
      clock_->advance(interval);
      backend_->waitFramesIdle();
      drainCaptureQueue();
    }
  }

  // The operation lines of one kind of call.
  std::vector<std::string> operations(platform::video::CameraCallKind kind) const {
    std::vector<std::string> lines;
    for (const platform::video::CameraCall& call : backend_->operations()) {
      if (call.kind == kind) lines.push_back(call.toString());
    }
    return lines;
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  std::unique_ptr<platform::dispatch::ScopedClock> scopedClock_;
  std::shared_ptr<platform::video::VirtualCameraBackend> backend_;
  std::unique_ptr<platform::video::ScopedBackend> scopedBackend_;
  std::shared_ptr<NqMacCamera> camera_;
  DeliveredFrames frames_;
};

}  // namespace testing
}  // namespace mervo
