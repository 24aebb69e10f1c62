#pragma once

// The AppKit side of the window server: screens, the pointer and cursor,
// running applications, the workspace's notifications and this
// application's menu bar. Every call goes to the backend in use.

#include "platform/foundation/notification_center.h"
#include "platform/screen/geometry.h"
#include "platform/screen/image.h"
#include "platform/screen/window_server.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::screen {

// Keys of a screen's device description.
// The display id (CGDirectDisplayID, stable and non-zero).
inline constexpr const char* kNSScreenNumber = "NSScreenNumber";
// {"width","height"}: the frame's size in points.
inline constexpr const char* NSDeviceSize = "NSDeviceSize";
// {"width","height"}: dots per inch, 72 x the backing scale.
inline constexpr const char* NSDeviceResolution = "NSDeviceResolution";
// "YES".
inline constexpr const char* NSDeviceIsScreen = "NSDeviceIsScreen";

class NSScreen {
 public:
  // The screens in order, the primary first; empty without any (or when the
  // query fails).
  static std::vector<NSScreen> screens();
  // The screen with the keyboard focus; here the primary. None without
  // screens.
  static std::optional<NSScreen> mainScreen();

  // Bottom-left screen coordinates, points.
  CGRect frame() const { return frame_; }
  // The frame without menu bar and docks; the frame here.
  CGRect visibleFrame() const { return frame_; }
  // kNSScreenNumber, NSDeviceSize, NSDeviceResolution, NSDeviceIsScreen.
  const nlohmann::json& deviceDescription() const { return deviceDescription_; }
  // The display's name ("Built-in ..." for an internal panel); may be empty.
  const std::string& localizedName() const { return localizedName_; }
  // Pixels per point.
  CGFloat backingScaleFactor() const { return backingScaleFactor_; }

 private:
  friend struct NSScreenAccess;
  NSScreen() = default;

  CGRect frame_;
  nlohmann::json deviceDescription_ = nlohmann::json::object();
  std::string localizedName_;
  CGFloat backingScaleFactor_ = 1;
};

class NSEvent {
 public:
  // The pointer position in bottom-left screen coordinates; (0, 0) when it
  // cannot be read.
  static NSPoint mouseLocation();
};

class NSCursor;
using NSCursorRef = std::shared_ptr<const NSCursor>;

class NSCursor {
 public:
  // The cursor the system shows now, whoever set it; none when it cannot be
  // read.
  static NSCursorRef currentSystemCursor();

  // Its size in points is image()->size().
  NSImageRef image() const { return image_; }
  // The point of the image that is at the pointer, from its top left.
  NSPoint hotSpot() const { return hotSpot_; }

 private:
  friend struct NSCursorAccess;
  NSCursor() = default;
  NSImageRef image_;
  NSPoint hotSpot_;
};

using NSApplicationActivationOptions = uint32_t;
inline constexpr NSApplicationActivationOptions NSApplicationActivateAllWindows = 1u << 0;
inline constexpr NSApplicationActivationOptions NSApplicationActivateIgnoringOtherApps = 1u << 1;

class NSRunningApplication;
using NSRunningApplicationRef = std::shared_ptr<const NSRunningApplication>;

class NSRunningApplication {
 public:
  // The application that process `pid` runs; none for a pid that runs no
  // application the window server knows (one with no window).
  static NSRunningApplicationRef runningApplicationWithProcessIdentifier(pid_t pid);

  pid_t processIdentifier() const { return pid_; }
  const std::string& localizedName() const { return localizedName_; }
  // None when the application has no icon.
  NSImageRef icon() const { return icon_; }
  // Brings the application's windows forward; false when it cannot.
  bool activateWithOptions(NSApplicationActivationOptions options) const;

 private:
  friend struct NSRunningApplicationAccess;
  NSRunningApplication() = default;
  pid_t pid_ = 0;
  std::string localizedName_;
  NSImageRef icon_;
};

// Posted on the workspace's notification centre when the current desktop
// (space) changes, on the thread that noticed the change; no user info.
inline constexpr const char* NSWorkspaceActiveSpaceDidChangeNotification =
    "NSWorkspaceActiveSpaceDidChangeNotification";

class NSWorkspace {
 public:
  static NSWorkspace& sharedWorkspace();
  // Distinct from NotificationCenter::defaultCenter().
  foundation::NotificationCenter& notificationCenter();

  NSWorkspace(const NSWorkspace&) = delete;
  NSWorkspace& operator=(const NSWorkspace&) = delete;

 private:
  NSWorkspace() = default;
  foundation::NotificationCenter center_;
};

class NSMenu {
 public:
  // Height of the menu bar in points: 0 on Linux, which has no global
  // menu bar (the virtual backend can set another).
  CGFloat menuBarHeight() const;
};

// Only what the screen code asks of the application object.
class NSApplication {
 public:
  static NSApplication& sharedApplication();
  const NSMenu* mainMenu() const { return &mainMenu_; }

  NSApplication(const NSApplication&) = delete;
  NSApplication& operator=(const NSApplication&) = delete;

 private:
  NSApplication() = default;
  NSMenu mainMenu_;
};

}  // namespace platform::screen
