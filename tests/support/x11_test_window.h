#pragma once

// The X11 test window (tests/support/x11_test_window) as a child process of
// the test, on the display named by DISPLAY.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class X11TestWindow {
 public:
  static constexpr int kReadyRounds = 400;
  static constexpr int kReadyPauseMs = 25;

  // The built program's path (empty when it was not built).
  static std::string programPath();

  // Starts the program with these arguments and waits until its window is
  // mapped and painted. Throws std::runtime_error when it does not come up.
  explicit X11TestWindow(const std::vector<std::string>& arguments);
  // Ends the program (SIGTERM) and reaps it, unless it ended already.
  ~X11TestWindow();
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  uint32_t window() const { return window_; }
  pid_t pid() const { return pid_; }
  // Waits for the program to end on its own (its window was closed); false
  // when it still runs after the ready rounds.
  bool waitForExit();

 private:
  pid_t pid_ = -1;
  uint32_t window_ = 0;
};

// An image as xwd wrote it, each pixel 0x00RRGGBB, rows top to bottom.
struct XwdImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The largest image of a window's _NET_WM_ICON as `xprop` prints it, each
// pixel 0xAARRGGBB as the client set it; width 0 when there is none.
struct XpropIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> argb;
  uint32_t at(uint32_t x, uint32_t y) const { return argb[static_cast<size_t>(y) * width + x]; }
};
XpropIcon largestXpropIcon(uint32_t window);

// Reads an XWD file of a TrueColor ZPixmap (depth 24, 32 bits a pixel);
// false for anything else or a short file.
bool parseXwd(const std::string& bytes, XwdImage& image);
// Runs `xwd -silent <arguments> -out <file>` on DISPLAY and reads its file.
bool grabWithXwd(const std::vector<std::string>& arguments, XwdImage& image);

}  // namespace testsupport
