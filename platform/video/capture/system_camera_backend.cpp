#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

namespace platform::video {

// Without a system backend the process sees no camera.
std::shared_ptr<CameraBackend> createSystemCameraBackend() { return VirtualCameraBackend::create(); }

}  // namespace platform::video
