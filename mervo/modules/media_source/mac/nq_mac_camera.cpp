#include "mervo/modules/media_source/mac/nq_mac_camera.h"

#include <utility>

namespace mervo {

namespace pv = platform::video;

// Interface first; bodies follow.
std::shared_ptr<NqMacCamera> NqMacCamera::sharedInstance() {
  static std::shared_ptr<NqMacCamera>* instance = new std::shared_ptr<NqMacCamera>(new NqMacCamera());
  return *instance;
}

bool NqMacCamera::isAuthorizedCamera() { return false; }
std::string NqMacCamera::getCaptureDeviceUniqueID() { return {}; }
void NqMacCamera::setCaptureDeviceWithUniqueID(const std::string&) {}
void NqMacCamera::releaseDeviceAndRestart() {}

NqMacCamera::NqMacCamera() = default;
NqMacCamera::~NqMacCamera() = default;

int NqMacCamera::startRunning() { return kNqCameraNotAuthorized; }
int NqMacCamera::stopRunning() { return kNqCameraNotAuthorized; }
int NqMacCamera::resume() { return startRunning(); }
int NqMacCamera::pause() { return stopRunning(); }

void NqMacCamera::setPreset(const NqMacCameraSize&) {}
NqMacCameraSize NqMacCamera::preset() const { return preset_; }
void NqMacCamera::setFrame(int) {}
int NqMacCamera::frame() const { return frame_; }
std::string NqMacCamera::sessionPreset() const { return sessionPreset_; }
void NqMacCamera::setSessionPreset(const std::string& sessionPreset) { sessionPreset_ = sessionPreset; }
std::shared_ptr<pv::CaptureSession> NqMacCamera::captureSession() const { return captureSession_; }
void NqMacCamera::setCaptureSession(std::shared_ptr<pv::CaptureSession> session) { captureSession_ = std::move(session); }
NqMacCamera::SampleBufferBlock NqMacCamera::sampleBufferBlock() const { return sampleBufferBlock_; }
void NqMacCamera::setSampleBufferBlock(SampleBufferBlock block) { sampleBufferBlock_ = std::move(block); }
NqMacCamera::ReadyBlock NqMacCamera::onCameraDidReady() const { return onCameraDidReady_; }
void NqMacCamera::setOnCameraDidReady(ReadyBlock block) { onCameraDidReady_ = std::move(block); }

void NqMacCamera::exchangeDeviceRestart() {}
std::optional<pv::Error> NqMacCamera::configCaptureDevice(const pv::CaptureDeviceRef&) { return std::nullopt; }
void NqMacCamera::configCaptureSession(const pv::CaptureDeviceRef&) {}
std::optional<pv::FrameRateRange> NqMacCamera::selectedRangeForFormat(const pv::CaptureDeviceFormat&, int) const {
  return std::nullopt;
}
std::shared_ptr<pv::CaptureVideoDataOutput> NqMacCamera::lazyCreateOutPut() { return respondOutput_; }
void NqMacCamera::dispatchAsyncCaptureQueue(const Block&) {}
void NqMacCamera::captureOutputDidOutputSampleBufferFromConnection(pv::CaptureOutput*, const pv::SampleBuffer&,
                                                                   pv::CaptureConnection*) {}
void NqMacCamera::startBody() {}
void NqMacCamera::stopBody() {}

}  // namespace mervo
