#pragma once

#include <QRectF>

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

}  // namespace platform::ui
