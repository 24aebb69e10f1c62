/*
 * Renders camera calls as log text and supplies the parts common to camera backends. By default,
 * the two call hooks let a call through and record nothing, so a backend overrides them only to
 * inject failures or keep a log. Connection reports pass from a backend to whichever handler is
 * installed, and a mutex guards that handler because the two sides may run on different threads.
 */
#include "platform/video/capture/capture_backend.h"

namespace platform::video {

const char* cameraCallName(CameraCallKind kind) {
  switch (kind) {
    case CameraCallKind::AuthorizationStatusForMediaType: return "authorizationStatusForMediaType";
    case CameraCallKind::DefaultDeviceWithMediaType: return "defaultDeviceWithMediaType";
    case CameraCallKind::DevicesWithMediaType: return "devicesWithMediaType";
    case CameraCallKind::DeviceWithUniqueID: return "deviceWithUniqueID";
    case CameraCallKind::LockForConfiguration: return "lockForConfiguration";
    case CameraCallKind::UnlockForConfiguration: return "unlockForConfiguration";
    case CameraCallKind::SetActiveFormat: return "setActiveFormat";
    case CameraCallKind::SetActiveVideoMinFrameDuration: return "setActiveVideoMinFrameDuration";
    case CameraCallKind::SetActiveVideoMaxFrameDuration: return "setActiveVideoMaxFrameDuration";
    case CameraCallKind::DeviceInputWithDevice: return "deviceInputWithDevice";
    case CameraCallKind::BeginConfiguration: return "beginConfiguration";
    case CameraCallKind::CommitConfiguration: return "commitConfiguration";
    case CameraCallKind::SetSessionPreset: return "setSessionPreset";
    case CameraCallKind::AddInput: return "addInput";
    case CameraCallKind::RemoveInput: return "removeInput";
    case CameraCallKind::AddOutput: return "addOutput";
    case CameraCallKind::RemoveOutput: return "removeOutput";
    case CameraCallKind::StartRunning: return "startRunning";
    case CameraCallKind::StopRunning: return "stopRunning";
    case CameraCallKind::OpenStream: return "openStream";
    case CameraCallKind::StartStream: return "startStream";
    case CameraCallKind::StopStream: return "stopStream";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new kind lacks a name.
  return "unknown";
}

std::string CameraCall::toString() const {
  std::string line = cameraCallName(kind);
  // An empty part is left out together with its space, so a bare call reads "startRunning -> 0".
  if (!uniqueID.empty()) line += " " + uniqueID;
  if (!detail.empty()) line += " " + detail;
  line += " -> " + std::to_string(result);
  return line;
}

int CameraBackend::callStarting(const CameraCall&) { return 0; }

void CameraBackend::callEnded(const CameraCall&) {}

void CameraBackend::setConnectionHandler(ConnectionHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  // An empty function is stored as null, so reportConnection needs only a pointer check.
  handler_ = handler ? std::make_shared<ConnectionHandler>(std::move(handler)) : nullptr;
}

void CameraBackend::reportConnection(const CameraDescription& camera, bool connected) {
  std::shared_ptr<ConnectionHandler> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    // Only the pointer is copied under the lock. The handler runs unlocked, so it may replace
    // itself without deadlock, and the copy keeps it alive until it returns.
    handler = handler_;
  }
  if (handler) (*handler)(camera, connected);
}

}  // namespace platform::video
