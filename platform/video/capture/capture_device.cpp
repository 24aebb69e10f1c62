#include "platform/video/capture/capture_device.h"

namespace platform::video {

// Interface first; bodies follow.
std::shared_ptr<CameraBackend> currentBackend() { return nullptr; }
std::shared_ptr<CameraBackend> setBackend(std::shared_ptr<CameraBackend>) { return nullptr; }

CaptureDeviceRef CaptureDevice::defaultDeviceWithMediaType(const std::string&) { return nullptr; }
std::vector<CaptureDeviceRef> CaptureDevice::devicesWithMediaType(const std::string&) { return {}; }
CaptureDeviceRef CaptureDevice::deviceWithUniqueID(const std::string&) { return nullptr; }
CaptureDeviceRef CaptureDevice::fromNotification(const platform::foundation::Notification&) { return nullptr; }
AuthorizationStatus CaptureDevice::authorizationStatusForMediaType(const std::string&) {
  return AuthorizationStatus::NotDetermined;
}

CaptureDevice::CaptureDevice(std::shared_ptr<CameraBackend> backend, CameraDescription description)
    : backend_(std::move(backend)), description_(std::move(description)) {}
CaptureDevice::~CaptureDevice() = default;

bool CaptureDevice::hasMediaType(const std::string&) const { return false; }
bool CaptureDevice::isConnected() const { return false; }
CaptureDeviceFormat CaptureDevice::activeFormat() const { return {}; }
MediaTime CaptureDevice::activeVideoMinFrameDuration() const { return {}; }
MediaTime CaptureDevice::activeVideoMaxFrameDuration() const { return {}; }
bool CaptureDevice::lockForConfiguration(std::optional<Error>*) { return false; }
void CaptureDevice::unlockForConfiguration() {}
bool CaptureDevice::isLockedForConfiguration() const { return false; }
bool CaptureDevice::setActiveFormat(const CaptureDeviceFormat&) { return false; }
bool CaptureDevice::setActiveVideoMinFrameDuration(MediaTime) { return false; }
bool CaptureDevice::setActiveVideoMaxFrameDuration(MediaTime) { return false; }
void CaptureDevice::setConnected(bool) {}
CaptureDevice::Configuration CaptureDevice::configuration() const { return {}; }
void CaptureDevice::setConfigurationListener(ConfigurationListener) {}

std::shared_ptr<CaptureDeviceDiscoverySession> CaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
    const std::vector<std::string>&, const std::string&, CaptureDevicePosition) {
  return std::shared_ptr<CaptureDeviceDiscoverySession>(new CaptureDeviceDiscoverySession({}));
}

}  // namespace platform::video
