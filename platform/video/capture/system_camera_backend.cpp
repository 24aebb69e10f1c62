/*
 * Makes the V4L2 camera backend the one that createSystemCameraBackend hands out.
 */
#include "platform/video/capture/capture_backend.h"
#include "platform/video/v4l2/v4l2_camera_backend.h"

namespace platform::video {

std::shared_ptr<CameraBackend> createSystemCameraBackend() { return v4l2::V4l2CameraBackend::create(); }

}  // namespace platform::video
