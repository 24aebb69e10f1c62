#pragma once

// A deterministic in-memory window server for tests: screens, windows with
// owners, titles, pids, bounds, states and pixel contents in a stacking
// order the test shapes, running applications with icons and executable
// paths, the pointer and the cursor, injected failures and a log of every
// call of the layer.

#include "platform/screen/backend.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::screen {

struct VirtualScreenSpec {
  // 0: the next free id (1, 2, ...).
  CGDirectDisplayID displayID = 0;
  // Global top-left points; the first screen is the primary and should
  // start at (0, 0).
  CGRect bounds{};
  CGFloat backingScaleFactor = 1;
  std::string localizedName{};
  // What the display shows where no window lies (premultiplied 0xAARRGGBB).
  uint32_t backgroundColor = 0xFF000000;
};

struct VirtualWindowSpec {
  // 0: the next free number (counted from 1000).
  CGWindowID number = 0;
  pid_t ownerPID = 0;
  std::optional<std::string> ownerName{};
  std::optional<std::string> name{};
  // Global top-left points.
  CGRect bounds{};
  bool onScreen = true;
  int sharingState = kCGWindowSharingReadOnly;
  int layer = 0;
  CGFloat alpha = 1;
  bool desktopElement = false;
  // The window's pixels, stretched over its bounds at whatever scale an
  // image asks for, also while it is off screen; unset: `fillColor`
  // everywhere.
  CGImageRef content{};
  uint32_t fillColor = 0xFFFFFFFF;
};

struct VirtualApplicationSpec {
  pid_t pid = 0;
  std::string localizedName{};
  // Empty: no executable path is known.
  std::string executablePath{};
  // Empty: no icon.
  std::vector<CGImageRef> iconRepresentations{};
  // Points; zero: the largest representation's pixels.
  CGSize iconSize{};
};

// A failure to inject: the first call of `kind` fails with `code`, `count`
// times (-1: every time) after `skip` calls of that kind.
struct VirtualScreenFailure {
  ScreenCallKind kind = ScreenCallKind::WindowList;
  int code = -1;
  int count = -1;
  int skip = 0;
};

struct VirtualActivation {
  pid_t pid = 0;
  uint32_t options = 0;
};

class VirtualScreenBackend final : public ScreenBackend {
 public:
  static std::shared_ptr<VirtualScreenBackend> create();
  ~VirtualScreenBackend() override;

  // Screens, in order (the first added is the primary). Returns the id.
  CGDirectDisplayID addScreen(const VirtualScreenSpec& spec);
  bool removeScreen(CGDirectDisplayID display);
  // Displays online but not screens of their own (mirrors).
  void setMirroredDisplays(std::vector<CGDirectDisplayID> displays);

  // Windows. A new window goes in front of all others; returns its number.
  CGWindowID addWindow(const VirtualWindowSpec& spec);
  // The window is closed: gone from every list.
  bool removeWindow(CGWindowID window);
  bool setWindowBounds(CGWindowID window, const CGRect& bounds);
  // Off screen: minimised, hidden or on another desktop.
  bool setWindowOnScreen(CGWindowID window, bool onScreen);
  bool setWindowName(CGWindowID window, std::optional<std::string> name);
  bool setWindowOwnerName(CGWindowID window, std::optional<std::string> ownerName);
  bool setWindowContent(CGWindowID window, CGImageRef content);
  bool setWindowFillColor(CGWindowID window, uint32_t premultipliedArgb);
  // Stacking: to the front of all, or just behind `above`.
  bool orderFront(CGWindowID window);
  bool orderBelow(CGWindowID window, CGWindowID above);
  // Numbers front to back.
  std::vector<CGWindowID> stackingOrder() const;

  // Applications (a window's owner need not have one).
  void addApplication(const VirtualApplicationSpec& spec);
  bool removeApplication(pid_t pid);
  // What activateApplication was asked, in order.
  std::vector<VirtualActivation> activations() const;

  // Global top-left points; unset: the pointer cannot be read.
  void setPointerLocation(std::optional<CGPoint> location);
  // A pointer button held down (or released).
  void setPointerButtonsPressed(bool pressed);
  // Unset: the cursor cannot be read.
  void setCursor(std::optional<CursorDescription> cursor);

  void setMenuBarHeight(CGFloat height);
  void setScreenCaptureAccess(bool allowed);
  // The user moved to another desktop: reports the change.
  void switchActiveSpace();

  // Failures.
  void injectFailure(const VirtualScreenFailure& failure);
  void clearFailures();

  // Every call of the layer made while this backend was in use, in order.
  std::vector<ScreenCall> operations() const;
  // operations() as ScreenCall::toString lines.
  std::vector<std::string> operationLines() const;
  void clearOperations();

  // ScreenBackend.
  std::string name() const override;
  std::vector<ScreenDescription> screens() override;
  std::vector<CGDirectDisplayID> onlineDisplays() override;
  std::vector<WindowDescription> windows() override;
  CGImageRef windowListImage(const CGRect& rect, const std::vector<CGWindowID>& windowsFrontToBack,
                             CGFloat scale) override;
  CGImageRef displayImage(CGDirectDisplayID display) override;
  std::optional<RunningApplicationDescription> runningApplication(pid_t pid) override;
  bool activateApplication(pid_t pid, uint32_t options) override;
  std::optional<CGPoint> pointerLocation() override;
  std::optional<CursorDescription> currentCursor() override;
  bool pointerButtonsPressed() override;
  std::string executablePath(pid_t pid) override;
  CGFloat menuBarHeight() override;
  bool preflightScreenCaptureAccess() override;
  int callStarting(const ScreenCall& call) override;
  void callEnded(const ScreenCall& call) override;

  struct State;

 private:
  VirtualScreenBackend();
  std::shared_ptr<State> state_;
};

}  // namespace platform::screen
