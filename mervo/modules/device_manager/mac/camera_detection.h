#pragma once

// Turns the camera observer's reports into the SDK's device events: a camera
// connected or disconnected reaches the callback as (id, 2, 0) or (id, 2, 1)
// on the main queue.

#include "mervo/modules/device_manager/device_detection_callback.h"
#include "mervo/modules/device_manager/mac/device_detection_link.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

class NqMacVideoDeveiceObser;

class CameraDetection {
 public:
  CameraDetection();
  // Detaches the block and waits for a report under way: once this returns
  // no report reaches the callback, also one still queued on the main queue.
  ~CameraDetection();
  CameraDetection(const CameraDetection&) = delete;
  CameraDetection& operator=(const CameraDetection&) = delete;

  // Not owned; it must outlive this object. Calling again replaces the
  // callback and the block.
  void SetDeviceCallback(DeviceDetectionCallback* callback);

  // The id of the last camera reported.
  std::string lastDeviceId() const;

 private:
  void onCameraReport(int32_t state, const std::string& deviceId);

  std::string lastDeviceId_;
  std::shared_ptr<NqMacVideoDeveiceObser> observer_;
  std::mutex mutex_;
  // Read by the reports without mutex_.
  std::atomic<DeviceDetectionCallback*> callback_{nullptr};

  mutable std::mutex lastDeviceIdMutex_;
  std::shared_ptr<DeviceDetectionLink<CameraDetection>> link_;
};

}  // namespace mervo
