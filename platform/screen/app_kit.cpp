#include "platform/screen/app_kit.h"

namespace platform::screen {

std::vector<NSScreen> NSScreen::screens() { return {}; }
std::optional<NSScreen> NSScreen::mainScreen() { return std::nullopt; }
NSPoint NSEvent::mouseLocation() { return {}; }
NSCursorRef NSCursor::currentSystemCursor() { return nullptr; }
NSRunningApplicationRef NSRunningApplication::runningApplicationWithProcessIdentifier(pid_t) { return nullptr; }
bool NSRunningApplication::activateWithOptions(NSApplicationActivationOptions) const { return false; }
NSWorkspace& NSWorkspace::sharedWorkspace() {
  static NSWorkspace workspace;
  return workspace;
}
foundation::NotificationCenter& NSWorkspace::notificationCenter() { return center_; }
CGFloat NSMenu::menuBarHeight() const { return 0; }
NSApplication& NSApplication::sharedApplication() {
  static NSApplication application;
  return application;
}

}  // namespace platform::screen
