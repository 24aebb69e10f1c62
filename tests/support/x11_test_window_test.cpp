#include "tests/support/x11_test_window.h"

#include "tests/support/program.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace x11_test_window_test {
namespace {

using testsupport::X11TestWindow;
using testsupport::XvfbDisplay;
using testsupport::XwdImage;

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr uint32_t kSeed = 3;

// Pixels of the grabbed screen that are not the desktop picture, every
// third one looked at.
size_t wrongPixels(const XwdImage& screen) {
  size_t wrong = 0;
  for (uint32_t y = 0; y < screen.height; y += 3)
    for (uint32_t x = 0; x < screen.width; x += 3)
      wrong += (screen.at(x, y) & 0xFFFFFF) != testsupport::x11TestDesktopPixel(kSeed, kWidth, kHeight, x, y);
  return wrong;
}

// A desktop window at the screen's size is the whole screen's picture, on
// the first desktop and, since openbox keeps desktop windows on all of
// them, on the second.
TEST(X11TestWindowTest, ADesktopWindowCoversTheScreenWithItsPictureOnEveryDesktop) {
  if (!XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox) || !XvfbDisplay::toolsInstalled())
    GTEST_SKIP() << "Xvfb, openbox or their tools are missing";
  if (X11TestWindow::programPath().empty()) GTEST_SKIP() << "the X11 test window was not built";
  XvfbDisplay display(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", XvfbDisplay::WindowManager::Openbox);
  X11TestWindow desktop({"--type", "desktop", "--geometry", "1440x900+0+0", "--seed", std::to_string(kSeed)});

  const std::optional<XvfbDisplay::Geometry> at = display.geometry(desktop.window());
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, (XvfbDisplay::Geometry{0, 0, kWidth, kHeight}));
  XwdImage screen;
  ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, screen));
  ASSERT_EQ(screen.width, uint32_t(kWidth));
  ASSERT_EQ(screen.height, uint32_t(kHeight));
  EXPECT_EQ(wrongPixels(screen), 0u);
  // The seed band at the bottom, the blocks above it.
  const uint32_t band = testsupport::x11TestDesktopSeedBandTop(kHeight);
  EXPECT_EQ(screen.at(7, band + 2) & 0xFFFFFF, testsupport::x11TestPatternPixel(kSeed, 7, band + 2));
  EXPECT_NE(screen.at(100, 100) & 0xFFFFFF, screen.at(100 + kWidth / 6, 100) & 0xFFFFFF) << "one block across";

  ASSERT_EQ(testsupport::runProgram({"wmctrl", "-s", "1"}, "/dev/null"), 0);
  ASSERT_TRUE(testsupport::programOutput({"wmctrl", "-d"}).find("1  * DG") != std::string::npos)
      << testsupport::programOutput({"wmctrl", "-d"});
  // Openbox names the new desktop in a popup for a moment.
  size_t wrong = 0;
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, screen));
    if ((wrong = wrongPixels(screen)) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(wrong, 0u) << "the picture is not on the second desktop";
}

}  // namespace
}  // namespace x11_test_window_test
