/*
 * Passes camera connection reports from the observer on to a registered callback. The observer's
 * block holds a shared link instead of the object itself, so a report enters the object through
 * that link, and destruction cuts it. A report stores its id, logs the change and then calls
 * whichever callback is set at that moment.
 */
#include "mervo/modules/device_manager/mac/camera_detection.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_video_deveice_obser.h"

namespace mervo {

CameraDetection::CameraDetection() : link_(std::make_shared<DeviceDetectionLink<CameraDetection>>(this)) {
  MERVO_LOG_INFO("[Mac] CameraDetection::CameraDetection");
  observer_ = NqMacVideoDeveiceObser::create();
}

CameraDetection::~CameraDetection() {
  MERVO_LOG_INFO("[Mac] CameraDetection::~CameraDetection");
  // The block is detached first so that no new report starts. The cut then covers a block already
  // copied or queued, which keeps the link alive through its shared pointer and can run after this
  // object is gone.
  observer_->setDeviceBlock(nullptr);
  link_->cut();
  observer_.reset();
}

void CameraDetection::SetDeviceCallback(DeviceDetectionCallback* callback) {
  MERVO_LOG_INFO("[Mac] CameraDetection::SetDeviceCallback");
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored before the block is set, so the first report through the new block already finds this
  // callback.
  callback_.store(callback);
  std::shared_ptr<DeviceDetectionLink<CameraDetection>> link = link_;
  observer_->setDeviceBlock([link](int32_t state, uint64_t /*type*/, const std::string& deviceId) {
    link->withOwner([&](CameraDetection& owner) { owner.onCameraReport(state, deviceId); });
  });
}

std::string CameraDetection::lastDeviceId() const {
  std::lock_guard<std::mutex> lock(lastDeviceIdMutex_);
  return lastDeviceId_;
}

void CameraDetection::onCameraReport(int32_t state, const std::string& deviceId) {
  {
    std::lock_guard<std::mutex> lock(lastDeviceIdMutex_);
    lastDeviceId_ = deviceId;
  }
  // Any non-zero state is logged as a removal, while the callback receives the number unchanged.
  if (state != 0) {
    MERVO_LOG_INFO("[Mac] OnDeviceChange %s camera remove", deviceId.c_str());
  } else {
    MERVO_LOG_INFO("[Mac] OnDeviceChange %s camera add", deviceId.c_str());
  }
  // This report's own copy: another report may replace the last id meanwhile.
  if (DeviceDetectionCallback* callback = callback_.load()) {
    callback->OnDeviceChange(deviceId.c_str(), kMervoDeviceTypeCamera, static_cast<MERVODeviceState>(state));
  }
}

}  // namespace mervo
