#pragma once

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <memory>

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

}  // namespace mervo::testing
