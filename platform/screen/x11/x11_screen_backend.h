#pragma once

// The window server of an X display (xcb): screens from RandR monitors or
// Xinerama heads, the window manager's client list, window images from
// Composite pixmaps, display images from shared-memory grabs of the root,
// icons from _NET_WM_ICON, the pointer and the XFixes cursor, activation
// through _NET_ACTIVE_WINDOW and desktop switches from _NET_CURRENT_DESKTOP.

#include "platform/screen/backend.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform::screen::x11 {

// The icon an application gets when its windows carry none (a binary PAM,
// RGB_ALPHA, not premultiplied), under share/corandel.
inline constexpr const char* kGenericApplicationIconFile = "generic_application_icon.pam";

// A backend on `display` (empty: $DISPLAY); none when no connection can be
// made. It redirects the top-level windows (automatic Composite
// redirection) for as long as it lives, so an occluded window keeps its own
// pixels.
std::shared_ptr<ScreenBackend> createX11ScreenBackend(const std::string& display = std::string());

// share/corandel/<kGenericApplicationIconFile>: beside the running binary
// (../share/corandel), else in the build tree; empty when neither has it.
std::filesystem::path genericApplicationIconPath();

// The generic icon as a premultiplied BGRA image; none when the file is
// missing or not a PAM of that kind.
CGImageRef loadGenericApplicationIcon(const std::filesystem::path& path);

}  // namespace platform::screen::x11
