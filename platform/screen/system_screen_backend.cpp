#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"

namespace platform::screen {

// Until the X11 backend is there, the system has no screens and no windows.
std::shared_ptr<ScreenBackend> createSystemScreenBackend() { return VirtualScreenBackend::create(); }

}  // namespace platform::screen
