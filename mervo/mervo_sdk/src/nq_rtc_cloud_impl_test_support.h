#pragma once

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace mervo::testing {

// What a facade test stands on: the facade's device manager watches virtual
// audio devices and cameras, never the machine's; information lines on.
class FacadeDevicesTest : public AudioLayerTest {
 protected:
  void SetUp() override {
    AudioLayerTest::SetUp();
    cameras_ = std::make_unique<platform::video::ScopedBackend>(platform::video::VirtualCameraBackend::create());
    logSetLevel(kLogInfo);
  }
  void TearDown() override {
    cameras_.reset();
    AudioLayerTest::TearDown();
  }

 private:
  std::unique_ptr<platform::video::ScopedBackend> cameras_;
};

// Runs the step on the loop's thread and waits for it, so whatever was posted
// before has run too; false when it did not run within the bound.
inline bool runOnLoopAndWait(MsgLoop& loop, const std::function<void()>& step,
                             std::chrono::seconds bound = std::chrono::seconds(20)) {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  loop.postTask([&] {
    step();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cond.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  return cond.wait_for(lock, bound, [&] { return done; });
}

// A facade a test reaches into, with steps run on its message loop.
class LoopFacade : public NqRTCCloudImpl {
 public:
  using NqRTCCloudImpl::NqRTCCloudImpl;

  // Runs the step on "MsgFuncThread" and waits for it, so whatever the slots
  // posted before has run too. Nothing once the loop is gone.
  void onLoop(const std::function<void()>& step = [] {}) {
    std::shared_ptr<MsgLoop> loop = msgLoop();
    if (!loop) return;
    ASSERT_TRUE(runOnLoopAndWait(*loop, step));
  }
  void drain() { onLoop(); }
  void linkDown() { onLoop([this] { onConnectStatusChange(0); }); }
  void linkUp() { onLoop([this] { onConnectStatusChange(1); }); }
};

}  // namespace mervo::testing
