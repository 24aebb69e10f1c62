#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), no TCP listener, no access control on its local socket.
// Once it accepts connections DISPLAY of this process names it (the old
// value comes back when the object goes). Stopped (SIGTERM, reaped) with the
// object.
class XvfbDisplay {
 public:
  static constexpr int kReadyRounds = 400;
  static constexpr int kReadyPauseMs = 25;

  // Starts the server unless Xvfb is not installed. Throws std::runtime_error
  // when it is installed but does not come up.
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  static bool installed();
  // False only when Xvfb is missing.
  bool available() const { return pid_ > 0; }
  // ":<n>", empty when not available.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  bool hadDisplay_ = false;
  std::string savedDisplay_;
};

}  // namespace testsupport
