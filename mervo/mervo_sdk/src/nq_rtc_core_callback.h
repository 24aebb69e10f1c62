#pragma once

// The SDK's event hub as far as the device manager reaches it: device
// hot-plug events through its device-detection base, and the levels of the
// microphone and speaker tests.

#include "mervo/modules/device_manager/device_detection_callback.h"

namespace mervo {

class NqRTCCoreCallback : public DeviceDetectionCallback {
 public:
  // Levels 0-100, on the tester's queue.
  virtual void onTestMicVolume(int volume) = 0;
  virtual void onTestSpeakerVolume(int volume) = 0;

 protected:
  NqRTCCoreCallback() = default;
  ~NqRTCCoreCallback() = default;
};

}  // namespace mervo
