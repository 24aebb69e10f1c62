#pragma once

#include <QRectF>

#include <optional>
#include <vector>

namespace platform::ui {

// A display as the platform lists it. Frames are global bottom-left screen
// rects; the visible frame leaves out what the desktop reserves (panels,
// docks: the window manager's work area).
struct Screen {
  QRectF frame;
  QRectF visibleFrame;
};

// The first is the main screen (the one holding the origin); empty without
// a display.
std::vector<Screen> screens();

// Lists `list` in place of the platform's displays while it lives (tests:
// several screens on one offscreen display). Main thread only.
class ScopedScreens {
 public:
  explicit ScopedScreens(std::vector<Screen> list);
  ~ScopedScreens();
  ScopedScreens(const ScopedScreens&) = delete;
  ScopedScreens& operator=(const ScopedScreens&) = delete;

 private:
  std::optional<std::vector<Screen>> previous_;
};

}  // namespace platform::ui
