#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/screen/x11/x11_screen_backend.h"

namespace platform::screen {

// The X display of $DISPLAY; without one the system has no screens and no
// windows.
std::shared_ptr<ScreenBackend> createSystemScreenBackend() {
  if (std::shared_ptr<ScreenBackend> x11 = x11::createX11ScreenBackend()) return x11;
  return VirtualScreenBackend::create();
}

}  // namespace platform::screen
