#include "platform/video/capture/virtual_camera_backend.h"

namespace platform::video {

// Interface first; bodies follow.
VirtualCameraSpec VirtualCameraSpec::camera(std::string uniqueID, std::string localizedName,
                                            std::vector<VideoDimensions> sizes, double minFps, double maxFps) {
  VirtualCameraSpec spec;
  spec.uniqueID = std::move(uniqueID);
  spec.localizedName = std::move(localizedName);
  for (const VideoDimensions& size : sizes)
    spec.formats.emplace_back(size, std::vector<FrameRateRange>{FrameRateRange::fromRates(minFps, maxFps)});
  return spec;
}

struct VirtualCameraBackend::State {};

VirtualCameraBackend::VirtualCameraBackend() : state_(std::make_shared<State>()) {}
VirtualCameraBackend::~VirtualCameraBackend() = default;
std::shared_ptr<VirtualCameraBackend> VirtualCameraBackend::create() {
  return std::shared_ptr<VirtualCameraBackend>(new VirtualCameraBackend());
}
void VirtualCameraBackend::addCamera(const VirtualCameraSpec&) {}
bool VirtualCameraBackend::removeCamera(const std::string&) { return false; }
void VirtualCameraBackend::setDefaultCamera(const std::string&) {}
void VirtualCameraBackend::setAuthorizationStatus(AuthorizationStatus) {}
bool VirtualCameraBackend::setRawNv12File(const std::string&, const std::string&, int, int) { return false; }
void VirtualCameraBackend::setSyntheticFrames(const std::string&) {}
uint64_t VirtualCameraBackend::framesProduced(const std::string&) const { return 0; }
std::optional<uint64_t> VirtualCameraBackend::frameCounterOf(const PixelBufferRef&) { return std::nullopt; }
void VirtualCameraBackend::waitFramesIdle() {}
void VirtualCameraBackend::injectFailure(const VirtualCameraFailure&) {}
void VirtualCameraBackend::clearFailures() {}
std::vector<CameraCall> VirtualCameraBackend::operations() const { return {}; }
std::vector<std::string> VirtualCameraBackend::operationLines() const { return {}; }
void VirtualCameraBackend::clearOperations() {}
std::vector<StreamRequest> VirtualCameraBackend::runningStreams() const { return {}; }
std::string VirtualCameraBackend::name() const { return "virtual"; }
std::vector<CameraDescription> VirtualCameraBackend::cameras() { return {}; }
std::string VirtualCameraBackend::defaultCameraUniqueID() { return {}; }
AuthorizationStatus VirtualCameraBackend::authorizationStatus(const std::string&) {
  return AuthorizationStatus::NotDetermined;
}
int VirtualCameraBackend::openStream(const StreamRequest&, StreamClient*, std::unique_ptr<CameraStream>*) {
  return -1;
}
int VirtualCameraBackend::callStarting(const CameraCall&) { return 0; }
void VirtualCameraBackend::callEnded(const CameraCall&) {}

}  // namespace platform::video
