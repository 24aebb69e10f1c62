#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"

#include <mutex>

namespace mervo {

struct NqMacShareAdapter::Impl {};

std::shared_ptr<NqMacShareAdapter> NqMacShareAdapter::sharedInstance() {
  static std::once_flag once;
  // Never destroyed: capture threads may still ask for it at exit.
  static std::shared_ptr<NqMacShareAdapter>* instance = nullptr;
  std::call_once(once, [] { instance = new std::shared_ptr<NqMacShareAdapter>(new NqMacShareAdapter()); });
  return *instance;
}

std::shared_ptr<NqMacShareAdapter> NqMacShareAdapter::create() {
  return std::shared_ptr<NqMacShareAdapter>(new NqMacShareAdapter());
}

NqMacShareAdapter::NqMacShareAdapter() : impl_(std::make_unique<Impl>()) {}
NqMacShareAdapter::~NqMacShareAdapter() = default;

void NqMacShareAdapter::selectShareScreenId(uint32_t, int64_t, MERVOScreenCaptureProperty) {}
void NqMacShareAdapter::start() {}
void NqMacShareAdapter::stop() {}
void NqMacShareAdapter::pause() {}
void NqMacShareAdapter::resume() {}
void NqMacShareAdapter::releaseCapturer() {}
void NqMacShareAdapter::clearCallback() {}
void NqMacShareAdapter::setFrame(int32_t) {}
void NqMacShareAdapter::setPreset(const platform::screen::CGSize&) {}
uint64_t NqMacShareAdapter::getShareApiTypeWithShareId(uint32_t) { return 0; }
void NqMacShareAdapter::createCapturer(uint32_t) {}
NqMacShareAdapter::CapturerRef NqMacShareAdapter::getCapturer() { return nullptr; }
void NqMacShareAdapter::topPostSharingWindow() {}
void NqMacShareAdapter::showScreenShareBorder() {}
void NqMacShareAdapter::hidenShareBorder() {}
void NqMacShareAdapter::showWindowShareBorderUpdateRect(const platform::screen::CGRect&) {}
void NqMacShareAdapter::virtualDesktopChanged(const platform::foundation::Notification&) {}
void NqMacShareAdapter::removeNotification() {}
void NqMacShareAdapter::screenCaptureCallback(int64_t, int32_t) {}
void NqMacShareAdapter::shareOutputImageBuffer(const platform::video::PixelBufferRef&, uint64_t) {}
bool NqMacShareAdapter::enableCaptureMouse() const { return true; }
int32_t NqMacShareAdapter::getHighLightWidth() const { return kDefaultHighLightWidth; }
int32_t NqMacShareAdapter::getHighLightColor() const { return kDefaultHighLightColor; }
platform::screen::CGSize NqMacShareAdapter::preset() const { return {}; }
MERVOScreenCaptureProperty NqMacShareAdapter::captureProperty() const { return {}; }
void NqMacShareAdapter::setOnScreenShareCallback(ScreenShareCallback) {}
void NqMacShareAdapter::setOnOutputVideoBuffer(OutputVideoBufferCallback) {}
void NqMacShareAdapter::setOnShareError(ShareErrorCallback) {}
NqMacShareAdapter::CapturerRef NqMacShareAdapter::sessionCapturer() { return nullptr; }
NqMacShareAdapter::CapturerRef NqMacShareAdapter::cgImageCapturer() { return nullptr; }
NqMacShareAdapter::CapturerRef NqMacShareAdapter::screenKitCapturer() { return nullptr; }
void NqMacShareAdapter::setSessionCapturer(CapturerRef) {}
void NqMacShareAdapter::setCgImageCapturer(CapturerRef) {}
void NqMacShareAdapter::setScreenKitCapturer(CapturerRef) {}
void NqMacShareAdapter::setCapturerFactory(uint64_t, CapturerFactory) {}
NqMacShareAdapter::BorderRef NqMacShareAdapter::borderWindow() { return nullptr; }
void NqMacShareAdapter::setBorderWindow(BorderRef) {}
void NqMacShareAdapter::setBorderFactory(BorderFactory) {}

}  // namespace mervo
