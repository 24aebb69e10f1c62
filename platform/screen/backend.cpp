#include "platform/screen/backend.h"

namespace platform::screen {

const char* screenCallName(ScreenCallKind) { return "unknown"; }
std::string ScreenCall::toString() const { return screenCallName(kind); }
std::vector<CGDirectDisplayID> ScreenBackend::onlineDisplays() { return {}; }
CGFloat ScreenBackend::menuBarHeight() { return 0; }
int ScreenBackend::callStarting(const ScreenCall&) { return 0; }
void ScreenBackend::callEnded(const ScreenCall&) {}
void ScreenBackend::setActiveSpaceHandler(ActiveSpaceHandler) {}
void ScreenBackend::reportActiveSpaceChange() {}
std::shared_ptr<ScreenBackend> currentBackend() { return nullptr; }
std::shared_ptr<ScreenBackend> setBackend(std::shared_ptr<ScreenBackend>) { return nullptr; }

}  // namespace platform::screen
