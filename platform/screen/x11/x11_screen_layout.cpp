#include "platform/screen/x11/x11_screen_layout.h"

#include <cctype>

namespace platform::screen::x11 {
namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size() ||
        std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<X11Screen> fromHeads(const std::vector<X11Head>& heads) {
  std::vector<X11Screen> screens;
  // The primary first, the others in the server's order.
  for (const bool primaryPass : {true, false}) {
    for (size_t i = 0; i < heads.size(); ++i) {
      if (heads[i].primary != primaryPass) continue;
      X11Screen s;
      s.displayId = heads[i].outputId != 0 ? heads[i].outputId : static_cast<uint32_t>(i + 1);
      s.rect = heads[i].rect;
      s.localizedName = screenNameForOutput(heads[i].outputName);
      screens.push_back(std::move(s));
    }
  }
  return screens;
}

}  // namespace

std::string screenNameForOutput(const std::string& outputName) {
  for (const char* internal : {"eDP", "LVDS", "DSI"}) {
    if (startsWithNoCase(outputName, internal)) return "Built-in Display";
  }
  return outputName;
}

std::vector<X11Screen> chooseScreens(const std::vector<X11Head>& monitors, const std::vector<X11Head>& xineramaHeads,
                                     const RootRect& root, const std::string& rootOutputName) {
  if (monitors.size() > 1) return fromHeads(monitors);
  if (xineramaHeads.size() > 1) return fromHeads(xineramaHeads);
  X11Screen only;
  only.displayId = monitors.size() == 1 && monitors[0].outputId != 0 ? monitors[0].outputId : 1;
  only.rect = root;
  only.localizedName = screenNameForOutput(rootOutputName);
  return {only};
}

}  // namespace platform::screen::x11
