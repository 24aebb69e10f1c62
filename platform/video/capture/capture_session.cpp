#include "platform/video/capture/capture_session.h"

namespace platform::video {

// Interface first; bodies follow.
std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(const CaptureDeviceRef&,
                                                                              std::optional<Error>*) {
  return nullptr;
}

struct CaptureVideoDataOutput::State {};

CaptureVideoDataOutput::CaptureVideoDataOutput() : state_(std::make_shared<State>()) {}
CaptureVideoDataOutput::~CaptureVideoDataOutput() = default;
std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::create() {
  return std::shared_ptr<CaptureVideoDataOutput>(new CaptureVideoDataOutput());
}
void CaptureVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate>,
                                                     std::shared_ptr<platform::dispatch::Queue>) {}
std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> CaptureVideoDataOutput::sampleBufferDelegate() const {
  return nullptr;
}
std::shared_ptr<platform::dispatch::Queue> CaptureVideoDataOutput::sampleBufferCallbackQueue() const {
  return nullptr;
}
bool CaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const { return true; }
void CaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool) {}
bool CaptureVideoDataOutput::setVideoSettings(const VideoSettings&) { return false; }
VideoSettings CaptureVideoDataOutput::videoSettings() const { return {}; }
std::vector<OSType> CaptureVideoDataOutput::availableVideoPixelFormatTypes() const {
  return {kPixelFormatType_420YpCbCr8BiPlanarFullRange};
}
uint64_t CaptureVideoDataOutput::deliveredFrameCount() const { return 0; }
uint64_t CaptureVideoDataOutput::droppedFrameCount() const { return 0; }

struct CaptureSession::State {};

CaptureSession::CaptureSession() : state_(std::make_shared<State>()) {}
CaptureSession::~CaptureSession() = default;
std::shared_ptr<CaptureSession> CaptureSession::create() { return std::shared_ptr<CaptureSession>(new CaptureSession()); }
void CaptureSession::beginConfiguration() {}
void CaptureSession::commitConfiguration() {}
bool CaptureSession::canSetSessionPreset(const std::string&) const { return false; }
std::string CaptureSession::sessionPreset() const { return kCaptureSessionPresetHigh; }
bool CaptureSession::setSessionPreset(const std::string&) { return false; }
bool CaptureSession::canAddInput(const std::shared_ptr<CaptureInput>&) const { return false; }
void CaptureSession::addInput(const std::shared_ptr<CaptureInput>&) {}
void CaptureSession::removeInput(const std::shared_ptr<CaptureInput>&) {}
std::vector<std::shared_ptr<CaptureInput>> CaptureSession::inputs() const { return {}; }
bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>&) const { return false; }
void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>&) {}
void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>&) {}
std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const { return {}; }
void CaptureSession::startRunning() {}
void CaptureSession::stopRunning() {}
bool CaptureSession::isRunning() const { return false; }
VideoDimensions CaptureSession::runningDimensions() const { return {}; }

}  // namespace platform::video
