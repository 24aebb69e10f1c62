#pragma once

// What a window-server backend implements under the screen layer, and which
// backend is in use. A backend describes what is there (screens in
// window-server coordinates, all windows front to back, applications,
// pointer, cursor) and makes pixels; the layer applies the list options,
// converts coordinates, builds the dictionaries and images the callers see,
// and posts the workspace notifications.

#include "platform/screen/geometry.h"
#include "platform/screen/image.h"
#include "platform/screen/window_server.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::screen {

// One display.
struct ScreenDescription {
  // Stable and non-zero.
  CGDirectDisplayID displayID = 0;
  // Global top-left points; the first screen of the list is the primary
  // and has its origin at (0, 0).
  CGRect bounds{};
  CGFloat backingScaleFactor = 1;
  std::string localizedName{};
};

// One window, as the backend sees it.
struct WindowDescription {
  CGWindowID number = 0;
  pid_t ownerPID = 0;
  std::optional<std::string> ownerName{};
  std::optional<std::string> name{};
  // Global top-left points, the client area without the manager's frame.
  CGRect bounds{};
  // Shown now on the current desktop (not minimised, not hidden).
  bool onScreen = false;
  int sharingState = kCGWindowSharingReadOnly;
  int layer = 0;
  CGFloat alpha = 1;
  // The desktop, docks and panels.
  bool desktopElement = false;
};

struct RunningApplicationDescription {
  pid_t pid = 0;
  std::string localizedName{};
  // Icon bitmaps; empty: the application has no icon.
  std::vector<CGImageRef> iconRepresentations{};
  // The icon's size in points; zero: the largest representation's pixels.
  CGSize iconSize{};
};

struct CursorDescription {
  CGImageRef image{};
  // Points; zero: the image's pixels.
  CGSize size{};
  // From the image's top left, points.
  CGPoint hotSpot{};
};

// The calls of the layer, for the operation log and failure injection.
enum class ScreenCallKind {
  Screens,
  OnlineDisplays,
  WindowList,
  WindowListImage,
  DisplayImage,
  RunningApplication,
  ActivateApplication,
  MouseLocation,
  CurrentCursor,
  ExecutablePath,
  MenuBarHeight,
  PreflightScreenCaptureAccess,
};

// "screens", "windowList", "windowListImage" ...
const char* screenCallName(ScreenCallKind kind);

// One call as the layer saw it.
struct ScreenCall {
  ScreenCallKind kind = ScreenCallKind::Screens;
  // What the call carried: "option=0x11 relative=0", "display=1",
  // "pid=42", "rect=0,0,100,100 windows=3,2 scale=1" ...
  std::string detail{};
  // 0, or the injected failure.
  int result = 0;

  // e.g. "windowList option=0x11 relative=0 -> 0".
  std::string toString() const;
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  ScreenBackend() = default;
  ScreenBackend(const ScreenBackend&) = delete;
  ScreenBackend& operator=(const ScreenBackend&) = delete;

  // "virtual", "x11".
  virtual std::string name() const = 0;

  // The screens in order, the primary first.
  virtual std::vector<ScreenDescription> screens() = 0;
  // Online displays (mirrors included); by default those of screens().
  virtual std::vector<CGDirectDisplayID> onlineDisplays();
  // Every window, front to back; the layer picks by list option.
  virtual std::vector<WindowDescription> windows() = 0;

  // The given windows (front to back) composed over `rect` (global top-left
  // points, not empty) at `scale` pixels per point: a premultiplied BGRA
  // image of rect x scale pixels (each side rounded up), transparent where
  // no window lies. None when it cannot be made.
  virtual CGImageRef windowListImage(const CGRect& rect, const std::vector<CGWindowID>& windowsFrontToBack,
                                     CGFloat scale) = 0;
  // The whole display as shown, at its pixel size; none when unknown.
  // Premultiplied BGRA, or opaque BGRX (kScreenOpaqueImageBitmapInfo).
  virtual CGImageRef displayImage(CGDirectDisplayID display) = 0;

  // None for a pid that runs no application with a window.
  virtual std::optional<RunningApplicationDescription> runningApplication(pid_t pid) = 0;
  virtual bool activateApplication(pid_t pid, uint32_t options) = 0;

  // Global top-left points.
  virtual std::optional<CGPoint> pointerLocation() = 0;
  virtual std::optional<CursorDescription> currentCursor() = 0;
  // Whether a pointer button is held down now; false by default.
  virtual bool pointerButtonsPressed() { return false; }

  // Empty when the pid is unknown.
  virtual std::string executablePath(pid_t pid) = 0;
  // 0 by default: no global menu bar.
  virtual CGFloat menuBarHeight();
  virtual bool preflightScreenCaptureAccess() = 0;

  // Window-manager requests for windows of our own (the highlight border).
  // Both false where the backend cannot ask: the virtual one by default.
  // Restacks `window` directly below `sibling`.
  virtual bool orderWindowBelow(CGWindowID window, CGWindowID sibling);
  // Shows `window` on every desktop and keeps it out of task lists and
  // window cycling.
  virtual bool setWindowOnAllDesktops(CGWindowID window);

  // Every call of the layer passes here first; a non-zero result fails the
  // call with it (failure injection). Then callEnded sees the outcome (the
  // operation log). Both may run on any thread.
  virtual int callStarting(const ScreenCall& call);
  virtual void callEnded(const ScreenCall& call);

  // Installed by the layer while the backend is in use.
  using ActiveSpaceHandler = std::function<void()>;
  void setActiveSpaceHandler(ActiveSpaceHandler handler);

 protected:
  // The current desktop changed: the layer posts
  // NSWorkspaceActiveSpaceDidChangeNotification on this thread. Callable
  // from any thread, without the backend's own locks held.
  void reportActiveSpaceChange();

 private:
  std::shared_ptr<ActiveSpaceHandler> handler_;
  mutable std::mutex handlerMutex_;
};

// The backend in use. Until one is set, the first call installs the
// system's (createSystemScreenBackend).
std::shared_ptr<ScreenBackend> currentBackend();

// Installs a backend for the whole process and returns the previous one;
// nullptr goes back to the system backend on next use.
std::shared_ptr<ScreenBackend> setBackend(std::shared_ptr<ScreenBackend> backend);

// The process's real window server (X11, on $DISPLAY); a backend with no
// screens and no windows where none can be had.
std::shared_ptr<ScreenBackend> createSystemScreenBackend();

// Installs a backend for a scope and puts the previous one back.
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<ScreenBackend> backend) : previous_(setBackend(std::move(backend))) {}
  ~ScopedBackend() { setBackend(std::move(previous_)); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<ScreenBackend> previous_;
};

}  // namespace platform::screen
