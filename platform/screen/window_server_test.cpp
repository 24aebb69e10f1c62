/*
 * Checks the window-server queries against a virtual backend holding a small fixed scene. The
 * fixture builds the scene through backend_ and keeps the window numbers; tests then query it, or
 * first move, hide, restack or remove windows, add screens or inject failures, and compare
 * numbers, pixels or log lines. The expected pixels follow from the bounds given in SetUp, so
 * changing those bounds means working the pixel cases out again. The rectangle dictionary test
 * stands apart and uses no backend.
 */
#include "platform/screen/window_server.h"

#include "platform/screen/screen_test_support.h"

#include <gtest/gtest.h>

namespace platform::screen {
namespace {

// One 1920 x 1080 screen and, front to back: a panel (desktop element), B
// (pid 20, untitled, green), A (pid 10, red), C (pid 10, minimised), the
// desktop (desktop element).
class WindowServerTest : public VirtualScreenTest {
 protected:
  // Windows are added from back to front: each new one lands before the earlier ones, so the
  // expected lists read in the reverse of this order.
  void SetUp() override {
    screen_ = backend_->addScreen({.bounds = CGRectMake(0, 0, 1920, 1080), .backgroundColor = 0xFF101010});
    desktop_ = backend_->addWindow({.ownerPID = 1, .ownerName = "desktop", .bounds = CGRectMake(0, 0, 1920, 1080),
                                    .layer = -1000, .desktopElement = true, .fillColor = kBlue});
    c_ = backend_->addWindow({.ownerPID = 10, .ownerName = "Editor", .name = "hidden",
                              .bounds = CGRectMake(0, 0, 200, 200), .onScreen = false});
    // A covers x 100 to 500 and y 100 to 400, and B x 300 to 700 and y 200 to 500. They share x
    // 300 to 500 and y 200 to 400, which the pixel tests rely on.
    a_ = backend_->addWindow({.ownerPID = 10, .ownerName = "Editor", .name = "doc",
                              .bounds = CGRectMake(100, 100, 400, 300), .fillColor = kRed});
    b_ = backend_->addWindow({.ownerPID = 20, .ownerName = "Viewer", .bounds = CGRectMake(300, 200, 400, 300),
                              .fillColor = kGreen});
    panel_ = backend_->addWindow({.ownerPID = 2, .ownerName = "panel", .bounds = CGRectMake(0, 1040, 1920, 40),
                                  .layer = 20, .desktopElement = true, .fillColor = 0xFF808080});
  }

  // at() throws when an entry has no number, so a malformed description fails the test instead of
  // being passed over.
  static std::vector<CGWindowID> numbers(const nlohmann::json& list) {
    std::vector<CGWindowID> out;
    for (const auto& entry : list) out.push_back(entry.at(kCGWindowNumber).get<CGWindowID>());
    return out;
  }

  CGDirectDisplayID screen_ = 0;
  CGWindowID desktop_ = 0, c_ = 0, a_ = 0, b_ = 0, panel_ = 0;
};

TEST_F(WindowServerTest, ListOptionsPickWindowsFrontToBack) {
  struct Case {
    const char* name;
    CGWindowListOption option;
    CGWindowID relative;
    std::vector<CGWindowID> expected;
  };
  // Each row gives the option bits, the reference window and the numbers expected in order. 9999
  // stands for a window that does not exist.
  const Case cases[] = {
      {"all: every window, off screen too", kCGWindowListOptionAll, 0, {panel_, b_, a_, c_, desktop_}},
      {"all ignores the reference window", kCGWindowListOptionAll, a_, {panel_, b_, a_, c_, desktop_}},
      {"on screen only drops the minimised window", kCGWindowListOptionOnScreenOnly, 0, {panel_, b_, a_, desktop_}},
      {"on screen without desktop elements",
       kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0, {b_, a_}},
      {"excluding desktop elements alone keeps off-screen windows", kCGWindowListExcludeDesktopElements, 0,
       {b_, a_, c_}},
      {"one window", kCGWindowListOptionIncludingWindow, a_, {a_}},
      {"one window off screen", kCGWindowListOptionIncludingWindow, c_, {c_}},
      {"one unknown window: none", kCGWindowListOptionIncludingWindow, 9999, {}},
      {"above a window", kCGWindowListOptionOnScreenAboveWindow, a_, {panel_, b_}},
      {"above a window, it included",
       kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionIncludingWindow, a_, {panel_, b_, a_}},
      {"below a window skips off-screen ones", kCGWindowListOptionOnScreenBelowWindow, b_, {a_, desktop_}},
      {"below a window without desktop elements",
       kCGWindowListOptionOnScreenBelowWindow | kCGWindowListExcludeDesktopElements, b_, {a_}},
      {"above an unknown window: none", kCGWindowListOptionOnScreenAboveWindow, 9999, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = CGWindowListCopyWindowInfo(c.option, c.relative);
    // Must come first: a JSON null iterates like an empty list, so without this a failed query
    // would pass the rows that expect no windows.
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(numbers(list), c.expected);
  }
}

TEST_F(WindowServerTest, DescriptionsCarryTheWindowKeys) {
  // The unknown 9999 is dropped, which moves B to index 1; the fatal check below guards the
  // indexing by position.
  auto list = CGWindowListCreateDescriptionFromArray({a_, 9999, b_});
  ASSERT_EQ(numbers(list), (std::vector<CGWindowID>{a_, b_}));
  const auto& a = list[0];
  EXPECT_EQ(a.at(kCGWindowOwnerPID), 10);
  EXPECT_EQ(a.at(kCGWindowOwnerName), "Editor");
  EXPECT_EQ(a.at(kCGWindowName), "doc");
  EXPECT_EQ(a.at(kCGWindowIsOnscreen), true);
  // SetUp gives A no sharing state, layer or alpha, so these three are the virtual window's
  // defaults.
  EXPECT_EQ(a.at(kCGWindowSharingState), kCGWindowSharingReadOnly);
  EXPECT_EQ(a.at(kCGWindowLayer), 0);
  EXPECT_EQ(a.at(kCGWindowAlpha), 1.0);
  CGRect bounds;
  ASSERT_TRUE(CGRectMakeWithDictionaryRepresentation(a.at(kCGWindowBounds), &bounds));
  EXPECT_EQ(bounds, CGRectMake(100, 100, 400, 300));
  // An untitled window has no title key; an unnamed owner no owner name.
  EXPECT_FALSE(list[1].contains(kCGWindowName));
  backend_->setWindowOwnerName(b_, std::nullopt);
  EXPECT_FALSE(CGWindowListCreateDescriptionFromArray({b_})[0].contains(kCGWindowOwnerName));
  // Asking by number does not filter on visibility, so the hidden window is still described, now
  // with false.
  backend_->setWindowOnScreen(a_, false);
  EXPECT_EQ(CGWindowListCreateDescriptionFromArray({a_})[0].at(kCGWindowIsOnscreen), false);
}

TEST_F(WindowServerTest, StackingChangesShowInTheList) {
  // Without desktop elements the order starts as B, A, C; raising A gives A, B, C.
  backend_->orderFront(a_);
  EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, 0)),
            (std::vector<CGWindowID>{a_, b_, c_}));
  // A goes directly behind C, giving B, C, A.
  backend_->orderBelow(a_, c_);
  EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, 0)),
            (std::vector<CGWindowID>{b_, c_, a_}));
  backend_->removeWindow(b_);
  EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, 0)),
            (std::vector<CGWindowID>{c_, a_}));
  EXPECT_TRUE(CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, b_).empty());
}

TEST_F(WindowServerTest, FailedQueriesAnswerNullNotEmpty) {
  // With a count of 1 the failure is used up by the first query, and the second one answers again.
  // It has to be injected anew for the next function.
  backend_->injectFailure({.kind = ScreenCallKind::WindowList, .code = 5, .count = 1});
  EXPECT_TRUE(CGWindowListCopyWindowInfo(kCGWindowListOptionAll, 0).is_null());
  EXPECT_TRUE(CGWindowListCopyWindowInfo(kCGWindowListOptionAll, 0).is_array());
  backend_->injectFailure({.kind = ScreenCallKind::WindowList, .code = 5, .count = 1});
  EXPECT_TRUE(CGWindowListCreateDescriptionFromArray({a_}).is_null());
  // The image function reads the windows inside its own WindowListImage call, so this kind makes
  // it fail, not WindowList.
  backend_->injectFailure({.kind = ScreenCallKind::WindowListImage});
  EXPECT_FALSE(CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, a_, 0));
  backend_->injectFailure({.kind = ScreenCallKind::DisplayImage});
  EXPECT_FALSE(CGDisplayCreateImage(screen_));
  backend_->injectFailure({.kind = ScreenCallKind::OnlineDisplays});
  // Starting from 7 shows that the count is really set to 0 on failure and not just left alone.
  uint32_t count = 7;
  EXPECT_EQ(CGGetOnlineDisplayList(10, nullptr, &count), kCGErrorFailure);
  EXPECT_EQ(count, 0u);
  backend_->injectFailure({.kind = ScreenCallKind::PreflightScreenCaptureAccess});
  EXPECT_FALSE(CGPreflightScreenCaptureAccess());
}

TEST_F(WindowServerTest, FailuresSkipAndCountAsAsked) {
  // Skip 1 and count 2: the first call answers, the second and third fail, the fourth answers
  // again.
  backend_->injectFailure({.kind = ScreenCallKind::WindowList, .count = 2, .skip = 1});
  std::vector<bool> answered;
  for (int i = 0; i < 4; ++i) answered.push_back(!CGWindowListCopyWindowInfo(0, 0).is_null());
  EXPECT_EQ(answered, (std::vector<bool>{true, false, false, true}));
  // This failure is never met by a call; clearing must drop it while it is still waiting.
  backend_->injectFailure({.kind = ScreenCallKind::WindowList});
  backend_->clearFailures();
  EXPECT_TRUE(CGWindowListCopyWindowInfo(0, 0).is_array());
}

TEST_F(WindowServerTest, OneWindowAloneShowsOnlyItsOwnPixels) {
  // A lies partly under B; alone it is red all over.
  auto image = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, a_,
                                       kCGWindowImageBoundsIgnoreFraming | kCGWindowImageNominalResolution);
  ASSERT_TRUE(image);
  // The null rectangle becomes A's bounds, 400 x 300 points, and nominal resolution makes that one
  // pixel per point.
  EXPECT_EQ(image->width(), 400u);
  EXPECT_EQ(image->height(), 300u);
  EXPECT_EQ(image->bitmapInfo(), kScreenImageBitmapInfo);
  EXPECT_EQ(CGImageGetPixel(image, 0, 0), kRed);
  // This pixel is the global point (499, 399), which B covers on the screen. Red here shows that B
  // was left out of the image.
  EXPECT_EQ(CGImageGetPixel(image, 399, 299), kRed);
  // A minimised window still has its pixels.
  EXPECT_TRUE(CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, c_, 0));
  // Gone or nothing to show: none.
  EXPECT_FALSE(CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, 9999, 0));
  // A exists, but a rectangle of width 0 has no area, so no image is made.
  EXPECT_FALSE(CGWindowListCreateImage(CGRectMake(0, 0, 0, 10), kCGWindowListOptionIncludingWindow, a_, 0));
}

TEST_F(WindowServerTest, WindowsOverARectangleAreComposedFrontToBack) {
  auto image = CGWindowListCreateImage(CGRectMake(50, 50, 500, 500),
                                       kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                       kCGNullWindowID, kCGWindowImageDefault);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 500u);
  struct Case {
    const char* name;
    size_t x, y;  // image pixels; global point = (50 + x, 50 + y)
    uint32_t pixel;
  };
  // With the offset of 50, pixel (300, 200) is the point (350, 250), inside both windows, so B
  // wins. Pixel (200, 349) is (250, 399), A's last row and left of B's edge at 300. Pixel (400,
  // 400) is (450, 450), below A's bottom edge at 400.
  const Case cases[] = {
      {"no window: transparent (desktop left out)", 10, 10, 0u},
      {"A alone", 60, 60, kRed},
      {"B in front of A", 300, 200, kGreen},
      {"A's last pixel row, left of B", 200, 349, kRed},
      {"B alone below A", 400, 400, kGreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CGImageGetPixel(image, c.x, c.y), c.pixel);
  }
  // With the desktop included its colour fills the gaps.
  auto all = CGWindowListCreateImage(CGRectMake(50, 50, 500, 500), kCGWindowListOptionOnScreenOnly, 0, 0);
  // This is the point (60, 60). C's bounds cover it too, but C is off screen, so the desktop
  // shows.
  EXPECT_EQ(CGImageGetPixel(all, 10, 10), kBlue);
}

TEST_F(WindowServerTest, ContentStretchesOverTheBoundsAtTheScreensDensity) {
  // The scale is taken from the screens present at the time of the call, so swapping the screen is
  // enough to change the density.
  backend_->removeScreen(screen_);
  backend_->addScreen({.bounds = CGRectMake(0, 0, 1440, 900), .backingScaleFactor = 2});
  // 2 x 2 content: each pixel becomes a quadrant of the window.
  std::vector<uint8_t> bytes = {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Each pixel is stored as blue, green, red, alpha. The first row is therefore red and green, the
  // second blue and white.
  backend_->setWindowContent(a_, CGImageCreate(2, 2, 8, kScreenImageBitmapInfo, bytes));
  auto best = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, a_,
                                      kCGWindowImageBestResolution);
  ASSERT_TRUE(best);
  // 400 x 300 points at scale 2 give 800 x 600 pixels, so each content pixel fills 400 x 300. The
  // checks below sit at the quadrant edges: 399 is the last red column, 400 the first green one.
  EXPECT_EQ(best->width(), 800u);
  EXPECT_EQ(best->height(), 600u);
  EXPECT_EQ(CGImageGetPixel(best, 399, 299), kRed);
  EXPECT_EQ(CGImageGetPixel(best, 400, 0), kGreen);
  EXPECT_EQ(CGImageGetPixel(best, 0, 300), kBlue);
  EXPECT_EQ(CGImageGetPixel(best, 799, 599), 0xFFFFFFFFu);
  auto nominal = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, a_,
                                         kCGWindowImageNominalResolution);
  EXPECT_EQ(nominal->width(), 400u);
  // A rectangle over a part of the window.
  auto part = CGWindowListCreateImage(CGRectMake(300, 250, 100, 100), kCGWindowListOptionIncludingWindow, a_,
                                      kCGWindowImageNominalResolution);
  ASSERT_TRUE(part);
  // The point (300, 250) is A's centre: 100 + 200 and 100 + 150. The part therefore starts where
  // the white quadrant starts and stays inside it, as A reaches to (500, 400).
  EXPECT_EQ(CGImageGetPixel(part, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(CGImageGetPixel(part, 99, 99), 0xFFFFFFFFu);
}

TEST_F(WindowServerTest, DisplayImageShowsTheOnScreenWindowsOverTheBackground) {
  // The desktop window fills the first screen and would hide its background colour.
  backend_->removeWindow(desktop_);
  const auto second = backend_->addScreen(
      {.bounds = CGRectMake(1920, 0, 800, 600), .backingScaleFactor = 2, .backgroundColor = 0xFF202020});
  // C now lies on the second screen but is still off screen, so it must not be drawn.
  backend_->setWindowBounds(c_, CGRectMake(1920, 0, 100, 100));
  // B hangs over the right and bottom edges. On this screen it covers points 700 to 800 by 500 to
  // 600, which at scale 2 are pixels 1400 to 1600 by 1000 to 1200.
  backend_->setWindowBounds(b_, CGRectMake(2620, 500, 400, 300));
  auto image = CGDisplayCreateImage(second);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 1600u);
  EXPECT_EQ(image->height(), 1200u);
  // C is minimised: the background shows.
  EXPECT_EQ(CGImageGetPixel(image, 10, 10), 0xFF202020u);
  // B reaches in from the bottom right.
  EXPECT_EQ(CGImageGetPixel(image, 1599, 1199), kGreen);
  // One pixel up and left of B's corner at (1400, 1000), so still background.
  EXPECT_EQ(CGImageGetPixel(image, 1399, 999), 0xFF202020u);
  auto primary = CGDisplayCreateImage(screen_);
  EXPECT_EQ(primary->width(), 1920u);
  // The bottom row lies within the panel, which covers y 1040 to 1080.
  EXPECT_EQ(CGImageGetPixel(primary, 0, 1079), 0xFF808080u);
  EXPECT_EQ(CGImageGetPixel(primary, 0, 0), 0xFF101010u);
  EXPECT_FALSE(CGDisplayCreateImage(77));
}

TEST_F(WindowServerTest, DisplaysAndOnlineList) {
  const auto second = backend_->addScreen({.bounds = CGRectMake(1920, 0, 1280, 1024)});
  // A mirrored display is online without being a screen, so 42 appears at the end of the online
  // list.
  backend_->setMirroredDisplays({42});
  EXPECT_EQ(CGMainDisplayID(), screen_);
  EXPECT_EQ(CGDisplayBounds(second), CGRectMake(1920, 0, 1280, 1024));
  EXPECT_EQ(CGDisplayBounds(99), CGRectZero);
  CGDirectDisplayID ids[10] = {};
  uint32_t count = 0;
  ASSERT_EQ(CGGetOnlineDisplayList(10, ids, &count), kCGErrorSuccess);
  EXPECT_EQ(std::vector<CGDirectDisplayID>(ids, ids + count), (std::vector<CGDirectDisplayID>{screen_, second, 42}));
  // Three displays are online but there is room for two: the call succeeds and reports the two it
  // copied.
  ASSERT_EQ(CGGetOnlineDisplayList(2, ids, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 2u);
  // With a null array the limit of 0 plays no part, and the full count comes back.
  ASSERT_EQ(CGGetOnlineDisplayList(0, nullptr, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(CGGetOnlineDisplayList(10, ids, nullptr), kCGErrorIllegalArgument);
  EXPECT_TRUE(CGPreflightScreenCaptureAccess());
  backend_->setScreenCaptureAccess(false);
  EXPECT_FALSE(CGPreflightScreenCaptureAccess());
}

TEST_F(WindowServerTest, WithoutScreensTheMainDisplayIsNull) {
  backend_->removeScreen(screen_);
  EXPECT_EQ(CGMainDisplayID(), kCGNullDirectDisplay);
  // Having no displays is a success with a count of 0, not a failure; the 9 must be overwritten.
  uint32_t count = 9;
  EXPECT_EQ(CGGetOnlineDisplayList(10, nullptr, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 0u);
}

// A plain TEST, as the conversions touch no backend.
TEST(WindowServerRectTest, RectDictionaries) {
  CGRect rect = CGRectMake(1, 2, 3, 4);
  EXPECT_EQ(CGRectCreateDictionaryRepresentation(rect),
            (nlohmann::json{{"X", 1.0}, {"Y", 2.0}, {"Width", 3.0}, {"Height", 4.0}}));
  struct Case {
    const char* name;
    nlohmann::json dict;
  };
  const Case bad[] = {
      {"not an object", nlohmann::json::array({1, 2, 3, 4})},
      {"a key missing", nlohmann::json{{"X", 1}, {"Y", 2}, {"Width", 3}}},
      {"a text value", nlohmann::json{{"X", "1"}, {"Y", 2}, {"Width", 3}, {"Height", 4}}},
      {"null", nlohmann::json()},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    // The nines reveal a partial write. In the row with a missing key three values are read
    // successfully before the fourth fails.
    CGRect out = CGRectMake(9, 9, 9, 9);
    EXPECT_FALSE(CGRectMakeWithDictionaryRepresentation(c.dict, &out));
    EXPECT_EQ(out, CGRectMake(9, 9, 9, 9));
  }
  CGRect out;
  // Whole numbers are accepted as well as floating-point ones.
  EXPECT_TRUE(CGRectMakeWithDictionaryRepresentation(nlohmann::json{{"X", 1}, {"Y", 2}, {"Width", 3}, {"Height", 4}},
                                                     &out));
  EXPECT_EQ(out, rect);
}

TEST_F(WindowServerTest, CallsAreLogged) {
  // Drops what was logged so far, so that the comparison below sees only these three calls.
  backend_->clearOperations();
  CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0);
  CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, a_, kCGWindowImageNominalResolution);
  backend_->injectFailure({.kind = ScreenCallKind::DisplayImage, .code = 3});
  CGDisplayCreateImage(screen_);
  // Options are logged in hex: on-screen-only (1) plus no desktop elements (16) is 0x11. The
  // number after the arrow is 0 for success or the injected code, so failed calls are logged too.
  EXPECT_EQ(backend_->operationLines(),
            (std::vector<std::string>{
                "windowList option=0x11 relative=0 -> 0",
                "windowListImage rect=null option=0x8 window=" + std::to_string(a_) + " image=0x10 -> 0",
                "displayImage display=" + std::to_string(screen_) + " -> 3",
            }));
}

}  // namespace
}  // namespace platform::screen
