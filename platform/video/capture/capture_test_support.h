#pragma once

// Test helpers of the capture layer: a recording delegate and a fixture with
// a virtual backend and a manual clock.

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/video/capture/capture_session.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform::video::testing {

class RecordingDelegate : public CaptureVideoDataOutputSampleBufferDelegate {
 public:
  void captureOutputDidOutputSampleBufferFromConnection(CaptureOutput* output, const SampleBuffer& sampleBuffer,
                                                        CaptureConnection* connection) override {
    const auto counter = VirtualCameraBackend::frameCounterOf(sampleBuffer.imageBuffer());
    std::function<void(const SampleBuffer&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      counters_.push_back(counter ? int64_t(*counter) : -1);
      labels_.push_back(platform::dispatch::currentQueueLabel());
      buffers_.push_back(sampleBuffer.imageBuffer());
      times_.push_back(sampleBuffer.presentationTimeStamp());
      connectionMatches_ = connectionMatches_ && connection != nullptr && connection->output() == output;
      hook = onFrame;
    }
    if (hook) hook(sampleBuffer);
  }

  void captureOutputDidDropSampleBufferFromConnection(CaptureOutput*, const SampleBuffer& sampleBuffer,
                                                      CaptureConnection*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++drops_;
    dropHadImage_ = dropHadImage_ || sampleBuffer.imageBuffer() != nullptr;
  }

  std::vector<int64_t> counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
  }
  std::vector<std::string> labels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return labels_;
  }
  std::vector<PixelBufferRef> buffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_;
  }
  std::vector<MediaTime> times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  void forgetBuffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.clear();
  }
  int drops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return drops_;
  }
  bool dropHadImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropHadImage_;
  }
  bool connectionMatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionMatches_;
  }

  // Runs on the delegate queue after each frame is recorded.
  std::function<void(const SampleBuffer&)> onFrame;

 private:
  mutable std::mutex mutex_;
  std::vector<int64_t> counters_;
  std::vector<std::string> labels_;
  std::vector<PixelBufferRef> buffers_;
  std::vector<MediaTime> times_;
  int drops_ = 0;
  bool dropHadImage_ = false;
  bool connectionMatches_ = true;
};

inline constexpr const char* kTestDeliveryQueueLabel = "test.camera.delivery";

class CaptureFixture : public ::testing::Test {
 protected:
  void addCamera(const std::string& id, std::vector<VideoDimensions> sizes = {{1280, 720}}, double minFps = 1,
                 double maxFps = 30) {
    backend->addCamera(VirtualCameraSpec::camera(id, "Camera " + id, std::move(sizes), minFps, maxFps));
  }

  // A session over the camera with one video data output to `delegate`.
  void buildSession(const std::string& id) {
    session = CaptureSession::create();
    device = CaptureDevice::deviceWithUniqueID(id);
    ASSERT_NE(device, nullptr);
    input = CaptureDeviceInput::deviceInputWithDevice(device);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(session->canAddInput(input));
    session->addInput(input);
    output = CaptureVideoDataOutput::create();
    output->setSampleBufferDelegate(delegate, queue);
    ASSERT_TRUE(session->canAddOutput(output));
    session->addOutput(output);
  }

  // Moves the clock `frames` times by `step`, letting the frames that fall
  // due reach the delegate after each step.
  void advance(int frames, platform::dispatch::Duration step) {
    for (int i = 0; i < frames; ++i) {
      clock->advance(step);
      backend->waitFramesIdle();
      drain();
    }
  }

  void drain() { queue->sync([] {}); }

  static platform::dispatch::Duration perSecond(int rate) {
    return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::nanoseconds(1'000'000'000 / rate));
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock{clock};
  std::shared_ptr<VirtualCameraBackend> backend = VirtualCameraBackend::create();
  ScopedBackend scopedBackend{backend};
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::createSerialQueue(kTestDeliveryQueueLabel);
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

  std::shared_ptr<CaptureSession> session;
  CaptureDeviceRef device;
  std::shared_ptr<CaptureDeviceInput> input;
  std::shared_ptr<CaptureVideoDataOutput> output;
};

}  // namespace platform::video::testing
