#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), no TCP listener, no access control on its local socket.
// Once it accepts connections DISPLAY of this process names it (the old
// value comes back when the object goes). Stopped (SIGTERM, reaped) with the
// object. With a window manager, openbox runs on it with a configuration of
// the fixture's own (two desktops) and is up once it has announced itself on
// the root window (_NET_SUPPORTING_WM_CHECK) and manages a probe window.
//
// The display fixture of the window tests: screenshots (xwd, saved as PNG),
// the pointer and keys (xdotool), window geometry and the window manager's
// close request (wmctrl), each run against this display.
class XvfbDisplay {
 public:
  // A window's inside (without the manager's frame), in root coordinates.
  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Geometry&) const = default;
  };

  static constexpr int kReadyRounds = 400;
  static constexpr int kReadyPauseMs = 25;

  enum class WindowManager { None, Openbox };

  // Starts the server (and the window manager) unless Xvfb (or openbox) is
  // not installed. Throws std::runtime_error when they are installed but do
  // not come up.
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24", WindowManager manager = WindowManager::None);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  static bool installed();
  static bool installed(WindowManager manager);
  // False only when Xvfb (or the window manager asked for) is missing.
  bool available() const { return pid_ > 0; }
  // ":<n>", empty when not available.
  const std::string& display() const { return display_; }

  // xdotool, wmctrl, xwd and xwininfo, which the methods below run.
  static bool toolsInstalled();
  // The first visible window whose title is exactly `title`; 0 when none.
  uint32_t findWindow(const std::string& title) const;
  std::optional<Geometry> geometry(uint32_t window) const;
  // Button 1 pressed and released at a root position.
  bool click(int x, int y) const;
  // Button 1 pressed at `from`, moved in `steps` even steps to `to`,
  // released there: a drag as a hand makes it.
  bool drag(int fromX, int fromY, int toX, int toY, int steps = 10) const;
  // Keys as xdotool names them ("ctrl+w", "Escape"), to the focused window.
  bool key(const std::string& keys) const;
  // What the window manager sends when the user closes the window from its
  // frame: WM_DELETE_WINDOW, through wmctrl.
  bool requestClose(uint32_t window) const;
  // The screen (window 0) or one window as a PNG file.
  bool screenshot(const std::string& pngPath, uint32_t window = 0) const;

 private:
  void startOpenbox();

  pid_t pid_ = -1;
  pid_t managerPid_ = -1;
  std::string managerDir_;
  std::string display_;
  bool hadDisplay_ = false;
  std::string savedDisplay_;
};

// The number an X server started with -displayfd writes to `readyFd`, read
// for at most the ready rounds; empty when it does not come or `server`
// ends first (left unreaped for stopChild).
std::string readDisplayNumber(int readyFd, pid_t server);

// Whether the window manager on `display` handles requests: a probe window
// of ours shows up in its client list. A manager that has just announced
// itself may still be starting and miss a map request, so each call maps a
// new probe.
bool windowManagerManages(const std::string& display);

// SIGTERM, then SIGKILL once the ready rounds pass; reaped. No-op for a pid
// of 0 or less.
void stopChild(pid_t pid);

}  // namespace testsupport
