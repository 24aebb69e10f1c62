// The share source list and the window state on an Xvfb of the suite's own
// with openbox, windows from our xcb test window, and what xdotool, wmctrl,
// xprop and xwd do and read on the same server.

#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"
#include "mervo/modules/media_source/mac/x11/openbox_xvfb_test_fixture.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testsupport::programOutput;
using testsupport::XwdImage;

// Pixels where an entry's ARGB image and an xwd grab differ, or the entry
// is not opaque.
size_t differences(const MERVOImageBuffer& image, const XwdImage& grab) {
  // The loops run over the grab's size while the offset uses the image's width and nothing checks
  // bounds, so callers assert equal width and height first.
  size_t wrong = 0;
  for (uint32_t y = 0; y < grab.height; ++y) {
    for (uint32_t x = 0; x < grab.width; ++x) {
      const uint8_t* p = image.buffer + (static_cast<size_t>(y) * image.width + x) * 4;
      // Bytes are read in memory order A, R, G, B although the callers' fields are called
      // thumbBGRA: FF 12 34 56 counts as opaque 0x123456.
      const uint32_t rgb = (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      if (p[0] != 0xFF || rgb != grab.at(x, y)) ++wrong;
    }
  }
  return wrong;
}

// Matches on type and id together, so a display and a window with the same number are not
// confused; these tests pass 0 for windows and find the display under 1. The first match wins, and
// nullopt means the list has no such entry.
std::optional<MERVOScreenCaptureSourceInfo> entryFor(NqRTCScreenCaptureSourceList& list, int32_t type, uint32_t id) {
  for (uint32_t i = 0; i < list.getCount(); ++i) {
    const MERVOScreenCaptureSourceInfo info = list.getSourceInfo(i);
    if (info.type == type && MacThumbnails::sourceIdValue(info.sourceId) == id) return info;
  }
  return std::nullopt;
}

class ShareSourcesX11Test : public testing::OpenboxXvfbTest {
 protected:
  // The list is given back through release(), also when a failed ASSERT leaves the test early.
  // Each test declares it after its windows, so it goes before they do.
  struct ListDeleter {
    void operator()(MacThumbnailList* list) const { list->release(); }
  };
  std::unique_ptr<MacThumbnailList, ListDeleter> makeList() {
    return std::unique_ptr<MacThumbnailList, ListDeleter>(thumbnails_.getScreenCaptureSourceList(0, 0, 0, 0));
  }

  MacThumbnails thumbnails_;
};

TEST_F(ShareSourcesX11Test, WindowStateOnScreenMinimisedClosed) {
  auto window = open("State", "240x160+60+60", 21);
  const uint32_t id = window->window();
  EXPECT_EQ(NqMacFullScreenHandler::getWindowState(id), NqMacFullScreenHandler::kWindowStateOnScreen);

  // The manager handles the request in its own time, so the state is polled instead of read once.
  programOutput({"xdotool", "windowminimize", std::to_string(id)});
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return NqMacFullScreenHandler::getWindowState(id) == NqMacFullScreenHandler::kWindowStateOffScreen; }));

  // With -i wmctrl takes the argument as a window id, not as a title to search for.
  programOutput({"wmctrl", "-i", "-c", std::to_string(id)});
  ASSERT_TRUE(window->waitForExit());
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return NqMacFullScreenHandler::getWindowState(id) == NqMacFullScreenHandler::kWindowStateGone; }));
}

TEST_F(ShareSourcesX11Test, DisplayThumbnailEqualsTheRootGrab) {
  auto a = open("Display A", "300x200+50+50", 22);
  auto b = open("Display B", "300x200+200+150", 23);
  XwdImage root;
  // The grab and the list are taken one after the other with both windows already open; anything
  // that repaints the screen in between would show up as differing pixels.
  ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, root));
  auto list = makeList();

  const MERVOScreenCaptureSourceInfo display = list->getSourceInfo(0);
  ASSERT_EQ(display.type, 1);
  ASSERT_EQ(display.thumbBGRA.width, root.width);
  ASSERT_EQ(display.thumbBGRA.height, root.height);
  // Rows carry no padding: at 1280x800 that is 1280 * 4 * 800 = 4096000 bytes.
  EXPECT_EQ(display.thumbBGRA.length, root.width * 4 * root.height);
  EXPECT_EQ(differences(display.thumbBGRA, root), 0u);
  EXPECT_EQ(display.iconBGRA.buffer, nullptr);
}

TEST_F(ShareSourcesX11Test, WindowThumbnailEqualsItsGrabEvenWhenOccluded) {
  auto back = open("Behind", "320x240+60+60", 24);
  // The reference has to be grabbed before the second window opens, while nothing covers this one.
  XwdImage grab;
  ASSERT_TRUE(testsupport::grabWithXwd({"-id", std::to_string(back->window())}, grab));
  // Now another window covers part of it.
  auto front = open("In front", "320x240+200+160", 25);
  auto list = makeList();

  const auto entry = entryFor(*list, 0, back->window());
  ASSERT_TRUE(entry.has_value());
  ASSERT_EQ(entry->thumbBGRA.width, grab.width);
  ASSERT_EQ(entry->thumbBGRA.height, grab.height);
  EXPECT_EQ(differences(entry->thumbBGRA, grab), 0u);
  // Checks the reference itself: a grab and a thumbnail that were wrong in the same way would
  // still agree. The 24 must stay the seed that the window was opened with.
  size_t wrong = 0;
  for (uint32_t y = 0; y < grab.height; ++y) {
    for (uint32_t x = 0; x < grab.width; ++x) {
      if (grab.at(x, y) != testsupport::x11TestPatternPixel(24, x, y)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(entryFor(*list, 0, front->window()).has_value());
}

TEST_F(ShareSourcesX11Test, WindowIconIsTheLargestXpropImageAndAClientWithoutOneStillHasAnIcon) {
  // The largest size stands in the middle, so taking simply the first or the last image would
  // fail.
  auto withIcon = open("With icons", "200x150+100+100", 26, {"--icon", "16x16,48x48,32x32"});
  auto without = open("No icon", "200x150+400+100", 27);
  auto list = makeList();

  const auto entry = entryFor(*list, 0, withIcon->window());
  ASSERT_TRUE(entry.has_value());
  const testsupport::XpropIcon best = testsupport::largestXpropIcon(withIcon->window());
  ASSERT_EQ(best.width, 48u);
  ASSERT_EQ(entry->iconBGRA.width, best.width);
  ASSERT_EQ(entry->iconBGRA.height, best.height);
  // The entry holds the icon premultiplied, bytes A, R, G, B.
  size_t wrong = 0;
  for (uint32_t y = 0; y < best.height; ++y) {
    for (uint32_t x = 0; x < best.width; ++x) {
      const uint32_t argb = best.at(x, y);
      const uint32_t a = argb >> 24;
      const uint8_t* p = entry->iconBGRA.buffer + (static_cast<size_t>(y) * best.width + x) * 4;
      if (p[0] != a) ++wrong;
      for (int i = 1; i <= 3; ++i) {
        // Shifts of 16, 8 and 0 pick R, G and B. A channel of 200 at alpha 127 gives 99.6, so 100
        // passes and a truncated 99 does not.
        const double expected = ((argb >> (8 * (3 - i))) & 0xFF) * a / 255.0;
        if (std::abs(static_cast<double>(p[i]) - expected) > 0.5 + 1e-9) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);

  const auto plain = entryFor(*list, 0, without->window());
  ASSERT_TRUE(plain.has_value());
  // Only the presence of an icon is checked here, not its picture or exact size.
  EXPECT_NE(plain->iconBGRA.buffer, nullptr);
  EXPECT_GT(plain->iconBGRA.width, 0);
}

}  // namespace
}  // namespace mervo
