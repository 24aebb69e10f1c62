#pragma once

// How the X11 backend turns the server's heads into the screen list, apart
// from the connection so the rules read on their own.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::screen::x11 {

// A rectangle of the root window, in pixels.
struct RootRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const RootRect&, const RootRect&) = default;
};

// One head as RandR 1.5 monitors or Xinerama report it.
struct X11Head {
  RootRect rect;
  // The RandR output's name ("eDP-1", "HDMI-1"); empty for Xinerama heads
  // that no output matches.
  std::string outputName;
  // RandR: the first output's id; Xinerama: 0.
  uint32_t outputId = 0;
  bool primary = false;
};

struct X11Screen {
  // Stable while the server runs, never 0.
  uint32_t displayId = 0;
  RootRect rect;
  std::string localizedName;
};

// The screens in order, the primary first: RandR monitors when there are
// more than one, else Xinerama heads when there are more than one, else one
// screen of the root's size (named after the primary or only output). Ids:
// the output id when there is one, else the head's place counted from 1.
std::vector<X11Screen> chooseScreens(const std::vector<X11Head>& monitors, const std::vector<X11Head>& xineramaHeads,
                                     const RootRect& root, const std::string& rootOutputName);

// "Built-in Display" for an internal panel (eDP, LVDS, DSI outputs), else
// the output's own name.
std::string screenNameForOutput(const std::string& outputName);

}  // namespace platform::screen::x11
