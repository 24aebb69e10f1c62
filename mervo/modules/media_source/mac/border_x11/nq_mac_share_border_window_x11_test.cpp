// The share border on an Xvfb with openbox: where it lies, above or below
// what, on which desktops, and its pixels as xwd reads them.

#include "mervo/modules/media_source/mac/border_x11/border_x11_display.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_border_test_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_border_window.h"
#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_property.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/backend.h"
#include "platform/screen/x11/x11_screen_backend.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
using testing::adapterWith;
using testsupport::programOutput;
using testsupport::X11TestWindow;
using testsupport::XwdImage;

constexpr uint32_t kScreenHeight = 1080;

const char* missingProgram() {
  if (!bordertest::display()) return "Xvfb or openbox";
  for (const char* program : {"wmctrl", "xprop", "xwd", "xwininfo"}) {
    if (!testsupport::programOnPath(program)) return program;
  }
  if (X11TestWindow::programPath().empty()) return "corandel_x11_test_window";
  return nullptr;
}

// Lets Qt paint and the manager act until `done` holds.
bool settle(const std::function<bool()>& done) {
  return testsupport::waitUntil([&] {
    QCoreApplication::processEvents();
    return done();
  });
}

XwdImage rootImage() {
  XwdImage image;
  // -screen reads the root's pixels in one request: xwd's multi-visual
  // path (a window of another depth) writes a header the reader refuses.
  if (!testsupport::grabWithXwd({"-root", "-screen"}, image)) image = XwdImage();
  return image;
}

// The clients bottom to top as the manager stacks them.
std::vector<uint32_t> stacking() {
  const std::string out = programOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<uint32_t> ids;
  const size_t hash = out.find('#');
  if (hash == std::string::npos) return ids;
  std::istringstream in(out.substr(hash + 1));
  std::string token;
  while (in >> token) ids.push_back(static_cast<uint32_t>(std::stoul(token, nullptr, 16)));
  return ids;
}

bool directlyBelow(uint32_t lower, uint32_t upper) {
  const std::vector<uint32_t> ids = stacking();
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    if (ids[i] == lower) return ids[i + 1] == upper;
  }
  return false;
}

struct TopLeftRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TopLeftRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

TopLeftRect xwininfoRect(uint32_t window) {
  const std::string out = programOutput({"xwininfo", "-id", std::to_string(window)});
  TopLeftRect r;
  auto value = [&](const char* key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::string(key).size());
  };
  r.x = value("Absolute upper-left X:");
  r.y = value("Absolute upper-left Y:");
  r.width = value("Width:");
  r.height = value("Height:");
  return r;
}

// The window's frame widened by 5 on every side, bottom-left as the
// adapter passes it.
ps::CGRect borderFrameAround(const TopLeftRect& w) {
  return ps::CGRectMake(w.x - 5, kScreenHeight - (w.y + w.height) - 5, w.width + 10, w.height + 10);
}

bool isRed(uint32_t rgb) { return rgb == 0xFF0000; }

class NqMacShareBorderX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* missing = missingProgram()) GTEST_SKIP() << missing << " not available";
    backend_ = ps::x11::createX11ScreenBackend(bordertest::display()->display());
    ASSERT_TRUE(backend_ != nullptr);
    scoped_ = std::make_unique<ps::ScopedBackend>(backend_);
  }
  void TearDown() override {
    if (backend_) programOutput({"wmctrl", "-s", "0"});
    scoped_.reset();
  }

  int32_t primaryDisplay() const {
    const auto screens = ps::NSScreen::screens();
    if (screens.empty()) return 0;
    return screens.front().deviceDescription().at(ps::kNSScreenNumber).get<int32_t>();
  }

  std::shared_ptr<ps::ScreenBackend> backend_;
  std::unique_ptr<ps::ScopedBackend> scoped_;
};

TEST_F(NqMacShareBorderX11Test, DisplayBorderCoversTheDisplayAboveOtherWindowsOnEveryDesktop) {
  // A window reaching over the left edge: the band lies above it.
  X11TestWindow other({"--title", "under the border", "--geometry", "400x300+0+300", "--seed", "7"});
  programOutput({"wmctrl", "-i", "-a", std::to_string(other.window())});
  auto borderAdapter = adapterWith(50, 0xFF0000);
  NqMacShareBorderWindow border(borderAdapter);
  border.showShareScreenBorder(primaryDisplay());
  ASSERT_TRUE(border.show());

  auto bandShown = [] {
    const XwdImage image = rootImage();
    if (image.width != 1920 || image.height != kScreenHeight) return false;
    // 25 pixels inside each edge, over the other window too; not past it.
    return isRed(image.at(0, 450)) && isRed(image.at(24, 450)) && !isRed(image.at(25, 450)) &&
           isRed(image.at(1919, 500)) && isRed(image.at(1895, 500)) && !isRed(image.at(1894, 500)) &&
           isRed(image.at(960, 0)) && isRed(image.at(960, 24)) && !isRed(image.at(960, 25)) &&
           isRed(image.at(960, 1079)) && isRed(image.at(960, 1055)) && !isRed(image.at(960, 1054)) &&
           !isRed(image.at(960, 540));
  };
  EXPECT_TRUE(settle(bandShown));
  EXPECT_EQ(xwininfoRect(border.windowNumber()), (TopLeftRect{0, 0, 1920, 1080}));

  // Raising the other window leaves the border above it.
  programOutput({"wmctrl", "-i", "-a", std::to_string(other.window())});
  EXPECT_TRUE(settle(bandShown));

  programOutput({"wmctrl", "-s", "1"});
  EXPECT_TRUE(settle([] {
    return programOutput({"xprop", "-root", "_NET_CURRENT_DESKTOP"}).find("= 1") != std::string::npos;
  }));
  EXPECT_TRUE(settle(bandShown));
  EXPECT_NE(programOutput({"xprop", "-id", std::to_string(border.windowNumber()), "_NET_WM_DESKTOP"}).find("4294967295"),
            std::string::npos);

  // Shown again for the same share: the same window, still above and on
  // every desktop.
  const uint32_t number = border.windowNumber();
  border.showShareScreenBorder(primaryDisplay());
  EXPECT_EQ(border.windowNumber(), number);
  programOutput({"wmctrl", "-i", "-a", std::to_string(other.window())});
  EXPECT_TRUE(settle(bandShown));
  EXPECT_TRUE(settle([&] {
    return programOutput({"xprop", "-id", std::to_string(number), "_NET_WM_DESKTOP"}).find("4294967295") !=
           std::string::npos;
  }));
  border.hidenGreenBorder();
}

TEST_F(NqMacShareBorderX11Test, DefaultsGiveTheFiveWideGreenStroke) {
  // Width 0 and colour 0 in the options: the 5-point stroke, 3 pixels of it
  // inside, in (0, 230, 0).
  auto borderAdapter = adapterWith(0, 0);
  NqMacShareBorderWindow border(borderAdapter);
  border.showShareScreenBorder(primaryDisplay());
  EXPECT_TRUE(settle([] {
    const XwdImage image = rootImage();
    if (image.width != 1920) return false;
    return image.at(0, 540) == 0x00E600 && image.at(2, 540) == 0x00E600 && image.at(3, 540) != 0x00E600 &&
           image.at(1917, 540) == 0x00E600 && image.at(1916, 540) != 0x00E600;
  }));
  border.hidenGreenBorder();
}

TEST_F(NqMacShareBorderX11Test, WindowBorderLiesDirectlyBelowTheSharedWindowAndFollowsIt) {
  X11TestWindow shared({"--title", "shared", "--geometry", "800x600+100+200", "--seed", "3"});
  ASSERT_TRUE(settle([&] { return xwininfoRect(shared.window()).width == 800; }));
  const TopLeftRect at = xwininfoRect(shared.window());

  auto borderAdapter = adapterWith(50, 0xFF0000);
  NqMacShareBorderWindow border(borderAdapter);
  border.showShareWindowBorder(static_cast<int32_t>(shared.window()), borderFrameAround(at));
  const uint32_t first = border.windowNumber();
  EXPECT_TRUE(settle([&] { return directlyBelow(first, shared.window()); }));
  // Its collection behaviour joins all desktops and leaves the task list.
  EXPECT_TRUE(settle([&] {
    return programOutput({"xprop", "-id", std::to_string(first), "_NET_WM_DESKTOP"}).find("4294967295") !=
               std::string::npos &&
           programOutput({"xprop", "-id", std::to_string(first), "_NET_WM_STATE"}).find("_NET_WM_STATE_SKIP_TASKBAR") !=
               std::string::npos;
  }));
  EXPECT_TRUE(settle([&] { return directlyBelow(first, shared.window()); }));
  EXPECT_TRUE(settle([&] { return xwininfoRect(first) == (TopLeftRect{at.x - 5, at.y - 5, 810, 610}); }));
  // A second show moves and resizes the same window.
  const TopLeftRect moved{at.x + 40, at.y + 30, 400, 300};
  border.showShareWindowBorder(static_cast<int32_t>(shared.window()), borderFrameAround(moved));
  EXPECT_EQ(border.windowNumber(), first);
  EXPECT_TRUE(settle([&] { return xwininfoRect(first) == (TopLeftRect{moved.x - 5, moved.y - 5, 410, 310}); }));
  EXPECT_TRUE(settle([&] { return directlyBelow(first, shared.window()); }));

  // Hidden and shown again: a new window.
  border.hidenGreenBorder();
  auto nextAdapter = adapterWith(50, 0xFF0000);
  NqMacShareBorderWindow next(nextAdapter);
  next.showShareWindowBorder(static_cast<int32_t>(shared.window()), borderFrameAround(at));
  EXPECT_NE(next.windowNumber(), first);
  EXPECT_TRUE(settle([&] { return directlyBelow(next.windowNumber(), shared.window()); }));
  next.hidenGreenBorder();
}

}  // namespace
}  // namespace mervo
