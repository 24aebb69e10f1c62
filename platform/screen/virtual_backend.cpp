#include "platform/screen/virtual_backend.h"

namespace platform::screen {

struct VirtualScreenBackend::State {};

std::shared_ptr<VirtualScreenBackend> VirtualScreenBackend::create() {
  return std::shared_ptr<VirtualScreenBackend>(new VirtualScreenBackend());
}
VirtualScreenBackend::VirtualScreenBackend() : state_(std::make_shared<State>()) {}
VirtualScreenBackend::~VirtualScreenBackend() = default;
CGDirectDisplayID VirtualScreenBackend::addScreen(const VirtualScreenSpec&) { return 0; }
bool VirtualScreenBackend::removeScreen(CGDirectDisplayID) { return false; }
void VirtualScreenBackend::setMirroredDisplays(std::vector<CGDirectDisplayID>) {}
CGWindowID VirtualScreenBackend::addWindow(const VirtualWindowSpec&) { return 0; }
bool VirtualScreenBackend::removeWindow(CGWindowID) { return false; }
bool VirtualScreenBackend::setWindowBounds(CGWindowID, const CGRect&) { return false; }
bool VirtualScreenBackend::setWindowOnScreen(CGWindowID, bool) { return false; }
bool VirtualScreenBackend::setWindowName(CGWindowID, std::optional<std::string>) { return false; }
bool VirtualScreenBackend::setWindowOwnerName(CGWindowID, std::optional<std::string>) { return false; }
bool VirtualScreenBackend::setWindowContent(CGWindowID, CGImageRef) { return false; }
bool VirtualScreenBackend::setWindowFillColor(CGWindowID, uint32_t) { return false; }
bool VirtualScreenBackend::orderFront(CGWindowID) { return false; }
bool VirtualScreenBackend::orderBelow(CGWindowID, CGWindowID) { return false; }
std::vector<CGWindowID> VirtualScreenBackend::stackingOrder() const { return {}; }
void VirtualScreenBackend::addApplication(const VirtualApplicationSpec&) {}
bool VirtualScreenBackend::removeApplication(pid_t) { return false; }
std::vector<VirtualActivation> VirtualScreenBackend::activations() const { return {}; }
void VirtualScreenBackend::setPointerLocation(std::optional<CGPoint>) {}
void VirtualScreenBackend::setCursor(std::optional<CursorDescription>) {}
void VirtualScreenBackend::setMenuBarHeight(CGFloat) {}
void VirtualScreenBackend::setScreenCaptureAccess(bool) {}
void VirtualScreenBackend::switchActiveSpace() {}
void VirtualScreenBackend::injectFailure(const VirtualScreenFailure&) {}
void VirtualScreenBackend::clearFailures() {}
std::vector<ScreenCall> VirtualScreenBackend::operations() const { return {}; }
std::vector<std::string> VirtualScreenBackend::operationLines() const { return {}; }
void VirtualScreenBackend::clearOperations() {}
std::string VirtualScreenBackend::name() const { return "virtual"; }
std::vector<ScreenDescription> VirtualScreenBackend::screens() { return {}; }
std::vector<CGDirectDisplayID> VirtualScreenBackend::onlineDisplays() { return {}; }
std::vector<WindowDescription> VirtualScreenBackend::windows() { return {}; }
CGImageRef VirtualScreenBackend::windowListImage(const CGRect&, const std::vector<CGWindowID>&, CGFloat) {
  return nullptr;
}
CGImageRef VirtualScreenBackend::displayImage(CGDirectDisplayID) { return nullptr; }
std::optional<RunningApplicationDescription> VirtualScreenBackend::runningApplication(pid_t) {
  return std::nullopt;
}
bool VirtualScreenBackend::activateApplication(pid_t, uint32_t) { return false; }
std::optional<CGPoint> VirtualScreenBackend::pointerLocation() { return std::nullopt; }
std::optional<CursorDescription> VirtualScreenBackend::currentCursor() { return std::nullopt; }
std::string VirtualScreenBackend::executablePath(pid_t) { return {}; }
CGFloat VirtualScreenBackend::menuBarHeight() { return 0; }
bool VirtualScreenBackend::preflightScreenCaptureAccess() { return true; }
int VirtualScreenBackend::callStarting(const ScreenCall&) { return 0; }
void VirtualScreenBackend::callEnded(const ScreenCall&) {}

}  // namespace platform::screen
