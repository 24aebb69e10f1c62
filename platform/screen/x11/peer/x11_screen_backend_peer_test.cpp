// The X11 backend on an Xvfb of the suite's own with openbox, windows from
// our xcb test window, and what wmctrl, xwininfo, xprop and xwd read from
// the same server.

#include "platform/screen/app_kit.h"
#include "platform/screen/window_server.h"
#include "platform/screen/x11/x11_screen_backend.h"

#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace platform::screen::x11 {
namespace {

using testsupport::programOutput;
using testsupport::X11TestWindow;
using testsupport::XvfbDisplay;
using testsupport::XwdImage;

// Width, height and depth. The tests repeat these numbers, as in the 1280 x 800 bounds and the
// dock at y 770, so change them together.
constexpr const char* kScreenSize = "1280x800x24";

// Names the first requirement that is not met, or gives null when everything is there. The
// fixtures skip their tests on a name instead of failing.
const char* missingProgram() {
  if (!XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox)) return "Xvfb or openbox";
  for (const char* program : {"wmctrl", "xdotool", "xwininfo", "xprop", "xwd"}) {
    if (!testsupport::programOnPath(program)) return program;
  }
  if (X11TestWindow::programPath().empty()) return "corandel_x11_test_window";
  return nullptr;
}

// One line of the window manager's own list, used as the reference for what the backend reports.
struct WmctrlWindow {
  uint32_t id = 0;
  pid_t pid = 0;
  std::string title;
};

// `wmctrl -lp`: id, desktop, pid, machine, title.
std::vector<WmctrlWindow> wmctrlWindows() {
  std::vector<WmctrlWindow> out;
  std::istringstream lines(programOutput({"wmctrl", "-lp"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, desktop, pid, machine;
    // A line without these four fields is dropped whole.
    if (!(fields >> id >> desktop >> pid >> machine)) continue;
    std::string title;
    // The rest of the line is the title, spaces included; only the padding before it is removed.
    // An untitled window ends up with an empty string.
    std::getline(fields, title);
    title.erase(0, title.find_first_not_of(' '));
    // The id is printed in hex and the pid in decimal, hence the different bases.
    out.push_back({static_cast<uint32_t>(std::stoul(id, nullptr, 16)), static_cast<pid_t>(std::stol(pid)), title});
  }
  return out;
}

// `xwininfo -id`: the client area's absolute position and size.
CGRect xwininfoBounds(uint32_t window) {
  std::istringstream lines(programOutput({"xwininfo", "-id", std::to_string(window)}));
  // Collects every "key: number" line, from which the four needed values are picked at the end.
  std::map<std::string, double> values;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    try {
      // stod throws when no number follows the colon. Such lines carry nothing needed here, so the
      // empty catch passes over them.
      values[key] = std::stod(line.substr(colon + 1));
    } catch (...) {
    }
  }
  // A key that was not printed reads as 0.
  return CGRectMake(values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
                    values["Height"]);
}

std::optional<WindowDescription> findWindow(ScreenBackend& backend, uint32_t id) {
  // Asks for a fresh list each time, so this can be polled while a change is on its way. The
  // result is a copy that does not follow later changes.
  for (const WindowDescription& w : backend.windows()) {
    if (w.number == id) return w;
  }
  return std::nullopt;
}

// A pixel of a layer image as 0x00RRGGBB, with its alpha.
uint32_t rgbAt(const CGImageRef& image, size_t x, size_t y, uint32_t* alpha = nullptr) {
  const uint32_t argb = CGImageGetPixel(image, x, y);
  // The alpha is handed out separately because the colours are compared with grabs that hold none.
  if (alpha != nullptr) *alpha = argb >> 24;
  return argb & 0xFFFFFF;
}

// Counts the pixels where the image and the grab differ (and are not
// opaque), so a failure prints one number rather than a flood.
size_t differences(const CGImageRef& image, const XwdImage& grab) {
  size_t wrong = 0;
  // Walks the size of the grab, so the image must be at least that large. A pixel with the right
  // colour but an alpha below 0xFF counts as different too.
  for (uint32_t y = 0; y < grab.height; ++y) {
    for (uint32_t x = 0; x < grab.width; ++x) {
      uint32_t alpha = 0;
      if (rgbAt(image, x, y, &alpha) != grab.at(x, y) || alpha != 0xFF) ++wrong;
    }
  }
  return wrong;
}

class X11ScreenBackendPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starts no server when a program is missing; SetUp then skips each test, so display_ staying
    // null does no harm.
    if (missingProgram() != nullptr) return;
    display_ = new XvfbDisplay(kScreenSize, XvfbDisplay::WindowManager::Openbox);
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    // Skipping returns from SetUp here, before the null display could be used.
    if (const char* missing = missingProgram()) GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(display_ != nullptr && display_->available());
    // Every test starts on the first desktop.
    programOutput({"wmctrl", "-s", "0"});
    // The display is shared by the whole suite, but each test gets a backend of its own, so
    // handlers and held state do not carry over.
    backend_ = createX11ScreenBackend(display_->display());
    ASSERT_TRUE(backend_ != nullptr);
  }

  std::unique_ptr<X11TestWindow> open(const std::string& title, const std::string& geometry, uint32_t seed,
                                      std::vector<std::string> extra = {}) {
    // The seed decides the pattern the window paints; x11TestPatternPixel computes the same
    // pattern from the same seed, so a test can tell whose pixels it sees. Extra arguments go
    // last.
    std::vector<std::string> arguments{"--title", title, "--geometry", geometry, "--seed", std::to_string(seed)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto window = std::make_unique<X11TestWindow>(arguments);
    // Managed: listed by the window manager.
    EXPECT_TRUE(testsupport::waitUntil([&] {
      // Returning before the window manager lists the window would let tests compare lists while
      // it is still being taken in. A timeout marks the test as failed but still returns the
      // window.
      for (const WmctrlWindow& w : wmctrlWindows()) {
        if (w.id == window->window()) return true;
      }
      return false;
    }));
    return window;
  }

  // One server for all tests of the suite, created and deleted by the suite's set-up and
  // tear-down.
  static XvfbDisplay* display_;
  std::shared_ptr<ScreenBackend> backend_;
};

XvfbDisplay* X11ScreenBackendPeerTest::display_ = nullptr;

TEST_F(X11ScreenBackendPeerTest, OneRootSizedScreenWithAStableId) {
  const std::vector<ScreenDescription> screens = backend_->screens();
  ASSERT_EQ(screens.size(), 1u);
  // 0 is kCGNullDirectDisplay and would read as no display.
  EXPECT_NE(screens[0].displayID, 0u);
  EXPECT_EQ(screens[0].bounds, CGRectMake(0, 0, 1280, 800));
  EXPECT_EQ(screens[0].backingScaleFactor, 1);
  EXPECT_EQ(backend_->screens()[0].displayID, screens[0].displayID);
  // A second backend has to report the same id, so the id cannot depend on the connection.
  EXPECT_EQ(createX11ScreenBackend(display_->display())->screens()[0].displayID, screens[0].displayID);
}

TEST_F(X11ScreenBackendPeerTest, WindowListAgreesWithWmctrlAndXwininfo) {
  // The class argument is "instance,class"; the owner name checked below is the second part.
  auto first = open("Quarterly slides", "300x200+40+60", 3, {"--class", "slides,SlideShow"});
  auto second = open("Notes 2", "260x180+500+300", 4);
  auto third = open("No pid here", "200x150+700+100", 5, {"--no-pid"});

  const std::vector<WmctrlWindow> managed = wmctrlWindows();
  const std::vector<WindowDescription> listed = backend_->windows();
  // Equal sizes, together with finding every managed window below, mean the backend lists no
  // window the manager does not know.
  ASSERT_EQ(listed.size(), managed.size());
  for (const WmctrlWindow& m : managed) {
    SCOPED_TRACE(m.title);
    const auto w = findWindow(*backend_, m.id);
    ASSERT_TRUE(w.has_value());
    // wmctrl prints 0 for a client without _NET_WM_PID.
    EXPECT_EQ(w->ownerPID, m.pid);
    // A missing name compares unequal to any string, so this also checks that there is one.
    EXPECT_EQ(w->name, m.title);
    EXPECT_EQ(w->bounds, xwininfoBounds(m.id));
    EXPECT_TRUE(w->onScreen);
    EXPECT_FALSE(w->desktopElement);
    EXPECT_EQ(w->sharingState, kCGWindowSharingReadOnly);
  }
  EXPECT_EQ(findWindow(*backend_, first->window())->ownerPID, first->pid());
  EXPECT_EQ(findWindow(*backend_, first->window())->ownerName, "SlideShow");
  EXPECT_EQ(findWindow(*backend_, second->window())->ownerName, "CorandelTest");
  // Without a pid the owner is unknown, but the class still names it.
  EXPECT_EQ(findWindow(*backend_, third->window())->ownerPID, 0);
  // The newest window is in front.
  EXPECT_EQ(listed.front().number, third->window());
}

TEST_F(X11ScreenBackendPeerTest, TitlesAreUtf8AndOwnersFallBackToTheProcessName) {
  // Nothing after the comma leaves the class empty, which forces the fallback to the process name.
  auto window = open("会议 – Résumé", "220x160+80+80", 6, {"--class", "only-instance,"});
  const auto w = findWindow(*backend_, window->window());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->name, "会议 – Résumé");
  // An empty class: the process's own name (/proc/<pid>/comm, 15 bytes).
  EXPECT_EQ(w->ownerName, std::string("corandel_x11_test_window").substr(0, 15));
}

TEST_F(X11ScreenBackendPeerTest, MinimisedAndOtherDesktopWindowsAreOffScreen) {
  auto minimised = open("To minimise", "240x160+60+60", 7);
  auto stays = open("Stays", "240x160+400+60", 8);
  // The command must print nothing; any output is taken as an error.
  ASSERT_EQ(programOutput({"xdotool", "windowminimize", std::to_string(minimised->window())}), "");
  // The window manager acts in its own time, so the state is polled. Minimised windows stay in the
  // list, so the lookup still finds one.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !findWindow(*backend_, minimised->window())->onScreen; }));
  EXPECT_TRUE(findWindow(*backend_, stays->window())->onScreen);

  // Atomic, so the handler may run on a thread other than the test's.
  std::atomic<int> switches{0};
  backend_->setActiveSpaceHandler([&] { ++switches; });
  // Desktops are counted from 0, so this goes to the second one, where neither window is.
  programOutput({"wmctrl", "-s", "1"});
  ASSERT_TRUE(testsupport::waitUntil([&] { return switches.load() > 0; }));
  // Polled separately: hearing of the switch does not mean that the window's state has changed
  // yet.
  EXPECT_TRUE(testsupport::waitUntil([&] { return !findWindow(*backend_, stays->window())->onScreen; }));
  // Still listed: all windows, on screen or not.
  EXPECT_TRUE(findWindow(*backend_, minimised->window()).has_value());
  // The handler refers to the local counter, which is gone when the test returns while the backend
  // lives on in the fixture, so it is taken off first.
  backend_->setActiveSpaceHandler(nullptr);
}

TEST_F(X11ScreenBackendPeerTest, DocksAreDesktopElementsTheLayerLeavesOut) {
  // 770 + 30 = 800: the dock sits on the bottom edge of the screen.
  auto dock = open("Panel", "1280x30+0+770", 19, {"--type", "dock"});
  auto normal = open("Ordinary", "300x200+100+100", 20);
  EXPECT_TRUE(findWindow(*backend_, dock->window())->desktopElement);
  EXPECT_FALSE(findWindow(*backend_, normal->window())->desktopElement);

  // The window list functions take no backend argument, so this puts the X11 one in use for the
  // rest of the test.
  ScopedBackend scoped(backend_);
  const nlohmann::json all = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  const nlohmann::json apps =
      CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
  // Takes the window numbers out of a list, so membership can be tested with std::find.
  auto numbers = [](const nlohmann::json& list) {
    std::vector<uint32_t> out;
    for (const auto& entry : list) out.push_back(entry.at(kCGWindowNumber).get<uint32_t>());
    return out;
  };
  const std::vector<uint32_t> allNumbers = numbers(all);
  EXPECT_NE(std::find(allNumbers.begin(), allNumbers.end(), dock->window()), allNumbers.end());
  const std::vector<uint32_t> appNumbers = numbers(apps);
  EXPECT_EQ(std::find(appNumbers.begin(), appNumbers.end(), dock->window()), appNumbers.end());
  // Fatal, because the loop below would check nothing at all if the window were not in the list.
  ASSERT_NE(std::find(appNumbers.begin(), appNumbers.end(), normal->window()), appNumbers.end());
  for (const auto& entry : apps) {
    if (entry.at(kCGWindowNumber).get<uint32_t>() != normal->window()) continue;
    EXPECT_EQ(entry.at(kCGWindowOwnerPID).get<int>(), normal->pid());
    EXPECT_EQ(entry.at(kCGWindowName).get<std::string>(), "Ordinary");
    EXPECT_EQ(entry.at(kCGWindowOwnerName).get<std::string>(), "CorandelTest");
    const CGRect bounds = xwininfoBounds(normal->window());
    // The bounds went through the JSON dictionary and still have to match what xwininfo reads.
    EXPECT_EQ(entry.at(kCGWindowBounds).at("X").get<double>(), bounds.origin.x);
    EXPECT_EQ(entry.at(kCGWindowBounds).at("Width").get<double>(), bounds.size.width);
  }
  // The one screen, in bottom-left coordinates of itself.
  const std::vector<NSScreen> screens = NSScreen::screens();
  ASSERT_EQ(screens.size(), 1u);
  // With a single screen the bottom-left frame has the same numbers as the top-left bounds.
  EXPECT_EQ(screens[0].frame(), CGRectMake(0, 0, 1280, 800));
}

TEST_F(X11ScreenBackendPeerTest, DesktopSwitchPostsTheWorkspaceNotification) {
  ScopedBackend scoped(backend_);
  std::atomic<int> posted{0};
  foundation::NotificationCenter& center = NSWorkspace::sharedWorkspace().notificationCenter();
  const foundation::ObserverToken token =
      center.addObserver(NSWorkspaceActiveSpaceDidChangeNotification, [&](const auto&) { ++posted; });
  // The switch goes through the whole path: window manager, backend, and the notification posted
  // by the shared workspace.
  programOutput({"wmctrl", "-s", "1"});
  EXPECT_TRUE(testsupport::waitUntil([&] { return posted.load() > 0; }));
  // One switch may post more than once, so the second wait asks for more than the count seen so
  // far and not for exactly two.
  const int afterFirst = posted.load();
  programOutput({"wmctrl", "-s", "0"});
  EXPECT_TRUE(testsupport::waitUntil([&] { return posted.load() > afterFirst; }));
  // The observer refers to the local counter, so it must be removed before that goes out of scope.
  center.removeObserver(token);
}

TEST_F(X11ScreenBackendPeerTest, ClosedWindowLeavesTheList) {
  auto window = open("To close", "200x150+100+100", 9);
  ASSERT_TRUE(findWindow(*backend_, window->window()).has_value());
  // -i makes wmctrl read the argument as a window id and not as a title; -c asks the window to
  // close.
  programOutput({"wmctrl", "-i", "-c", std::to_string(window->window())});
  ASSERT_TRUE(window->waitForExit());
  // The process being gone does not mean the window list has caught up, so this is polled as well.
  EXPECT_TRUE(testsupport::waitUntil([&] { return !findWindow(*backend_, window->window()).has_value(); }));
}

TEST_F(X11ScreenBackendPeerTest, DisplayImageEqualsTheRootGrab) {
  auto a = open("Display A", "300x200+50+50", 10);
  auto b = open("Display B", "300x200+200+150", 11);
  // The window manager may still be mapping or painting: compare a still screen.
  XwdImage grab;
  // Two grabs in a row with equal pixels count as a still screen. The later one stays in `grab`
  // for the comparison.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    XwdImage earlier;
    return testsupport::grabWithXwd({"-root"}, earlier) && testsupport::grabWithXwd({"-root"}, grab) &&
           earlier.pixels == grab.pixels;
  }));
  const CGImageRef image = backend_->displayImage(backend_->screens()[0].displayID);
  ASSERT_TRUE(image != nullptr);
  ASSERT_EQ(CGImageGetWidth(image), grab.width);
  ASSERT_EQ(CGImageGetHeight(image), grab.height);
  EXPECT_EQ(differences(image, grab), 0u);
  // An id that belongs to no screen gives no image.
  EXPECT_TRUE(backend_->displayImage(0x7FFF) == nullptr);
}

// Display images are handed out in the memory they were grabbed into: one
// held keeps its pixels while later grabs run, and the memory of one let go
// is grabbed into again.
TEST_F(X11ScreenBackendPeerTest, HeldDisplayImagesKeepTheirPixelsAndFreedOnesAreReused) {
  const CGDirectDisplayID id = backend_->screens()[0].displayID;
  auto a = open("Held A", "300x200+50+50", 20);
  XwdImage before;
  CGImageRef first;
  // Image and grab are taken one after the other, so a repaint in between makes them differ. Both
  // are taken again until they agree.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    first = backend_->displayImage(id);
    // The image is tested for null before differences() reads its pixels.
    return testsupport::grabWithXwd({"-root"}, before) && first && differences(first, before) == 0;
  }));
  // The 24-bit screen has no alpha: its padding byte is left alone.
  EXPECT_EQ(CGImageGetBitmapInfo(first), kScreenOpaqueImageBitmapInfo);

  auto b = open("Held B", "300x200+400+300", 21);
  XwdImage after;
  CGImageRef second;
  ASSERT_TRUE(testsupport::waitUntil([&] {
    // `first` is still held during these grabs, so each of them has to go to other memory.
    second = backend_->displayImage(id);
    return testsupport::grabWithXwd({"-root"}, after) && second && differences(second, after) == 0;
  }));
  // Different addresses show that the held image's memory was not handed out again.
  EXPECT_NE(second->bytes(), first->bytes());
  EXPECT_EQ(differences(first, before), 0u);
  // Without a real change on the screen the check before this would prove nothing.
  EXPECT_GT(differences(first, after), 0u) << "the screen changed in between";

  // Kept only to compare addresses; it must not be read once `first` is let go.
  const uint8_t* firstBytes = first->bytes();
  // Releases the first image so that the next grab can use its memory; `second` is still held and
  // cannot give up its own.
  first.reset();
  CGImageRef third = backend_->displayImage(id);
  ASSERT_TRUE(third != nullptr);
  EXPECT_EQ(third->bytes(), firstBytes);

  // An image outlives the connection it came through.
  XwdImage now;
  ASSERT_TRUE(testsupport::waitUntil([&] {
    third = backend_->displayImage(id);
    return testsupport::grabWithXwd({"-root"}, now) && third && differences(third, now) == 0;
  }));
  // From here on the images must hold their pixels by themselves, both the newest and the one held
  // since before.
  backend_.reset();
  EXPECT_EQ(differences(third, now), 0u);
  EXPECT_EQ(differences(second, after), 0u);
}

TEST_F(X11ScreenBackendPeerTest, WindowImageEqualsItsGrabAndAnOccludedOneShowsItsOwnPattern) {
  auto back = open("Behind", "320x240+60+60", 12);
  auto front = open("In front", "320x240+200+160", 13);
  const auto frontWindow = findWindow(*backend_, front->window());
  const auto backWindow = findWindow(*backend_, back->window());
  ASSERT_TRUE(frontWindow && backWindow);
  // The check on the hidden part means something only if the windows really overlap.
  ASSERT_TRUE(CGRectIntersectsRect(frontWindow->bounds, backWindow->bounds));

  // Asking for exactly the window's bounds at scale 1 gives one image pixel for each window pixel,
  // so it can be compared with the grab directly.
  const CGImageRef frontImage = backend_->windowListImage(frontWindow->bounds, {front->window()}, 1);
  ASSERT_TRUE(frontImage != nullptr);
  XwdImage grab;
  ASSERT_TRUE(testsupport::grabWithXwd({"-id", std::to_string(front->window())}, grab));
  ASSERT_EQ(CGImageGetWidth(frontImage), grab.width);
  ASSERT_EQ(CGImageGetHeight(frontImage), grab.height);
  EXPECT_EQ(differences(frontImage, grab), 0u);

  // The part of the back window under the front one is its own pattern, as
  // the test window painted it, not the front window's pixels.
  const CGImageRef backImage = backend_->windowListImage(backWindow->bounds, {back->window()}, 1);
  ASSERT_TRUE(backImage != nullptr);
  ASSERT_EQ(CGImageGetWidth(backImage), 320u);
  ASSERT_EQ(CGImageGetHeight(backImage), 240u);
  size_t wrong = 0;
  for (uint32_t y = 0; y < 240; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      // 12 is the back window's seed, and the coordinates count from its own top-left corner.
      // Pixels of the front window, painted with seed 13, would be counted as wrong.
      if (rgbAt(backImage, x, y) != testsupport::x11TestPatternPixel(12, x, y)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
  // While our redirection holds, xwd reads the occluded window's own pixels
  // too.
  XwdImage backGrab;
  ASSERT_TRUE(testsupport::grabWithXwd({"-id", std::to_string(back->window())}, backGrab));
  EXPECT_EQ(differences(backImage, backGrab), 0u);
  // The root shows the front window over the back one.
  XwdImage root;
  ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, root));
  const auto fx = static_cast<uint32_t>(frontWindow->bounds.origin.x);
  const auto fy = static_cast<uint32_t>(frontWindow->bounds.origin.y);
  // The front window's top-left corner on the root shows the first pixel of pattern 13, so it
  // really is the one in front.
  EXPECT_EQ(root.at(fx, fy), testsupport::x11TestPatternPixel(13, 0, 0));
}

// The icon equals the largest image of the window's _NET_WM_ICON as xprop
// prints it, premultiplied (within rounding).
void expectIconIsTheLargestXpropImage(uint32_t window, const CGImageRef& icon, uint32_t expectedWidth) {
  // The fatal checks below return only from this helper, so a test goes on after a failure in
  // here.
  const testsupport::XpropIcon best = testsupport::largestXpropIcon(window);
  // Makes sure that xprop's largest image is the one the test means, before anything is compared
  // with it.
  ASSERT_EQ(best.width, expectedWidth);
  ASSERT_TRUE(icon != nullptr);
  ASSERT_EQ(CGImageGetWidth(icon), best.width);
  ASSERT_EQ(CGImageGetHeight(icon), best.height);
  size_t wrong = 0;
  for (uint32_t y = 0; y < best.height; ++y) {
    for (uint32_t x = 0; x < best.width; ++x) {
      const uint32_t argb = best.at(x, y);
      // xprop's pixels have plain colours beside the alpha, while the icon's are already
      // multiplied by it.
      const uint32_t a = argb >> 24;
      const uint32_t got = CGImageGetPixel(icon, x, y);
      if ((got >> 24) != a) ++wrong;
      for (int shift : {0, 8, 16}) {
        // A channel of 200 at alpha 128 gives 200 * 128 / 255 = 100.39, so 100 is accepted and 101
        // is not.
        const double expected = ((argb >> shift) & 0xFF) * a / 255.0;
        // Half a step is the most that rounding to the nearest value can be off; the tiny extra
        // absorbs floating-point error.
        if (std::abs(static_cast<double>((got >> shift) & 0xFF) - expected) > 0.5 + 1e-9) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(X11ScreenBackendPeerTest, IconIsTheLargestImageXpropPrints) {
  // The largest size stands in the middle, so neither the first nor the last image would pass.
  auto window = open("With icons", "200x150+100+100", 14, {"--icon", "16x16,48x48,32x32"});
  const auto app = backend_->runningApplication(window->pid());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->pid, window->pid());
  EXPECT_EQ(app->localizedName, "CorandelTest");
  // Of the three sizes only one is handed on.
  ASSERT_EQ(app->iconRepresentations.size(), 1u);
  expectIconIsTheLargestXpropImage(window->window(), app->iconRepresentations[0], 48);
  // This test process has no window.
  EXPECT_FALSE(backend_->runningApplication(getpid()).has_value());
}

// openbox writes its own default icon (48 x 48) into _NET_WM_ICON of a
// client that sets none: that is the icon the desktop shows for it.
TEST_F(X11ScreenBackendPeerTest, ClientWithoutAnIconGetsTheManagersDefaultIcon) {
  auto window = open("No icon", "200x150+100+100", 15);
  const auto app = backend_->runningApplication(window->pid());
  ASSERT_TRUE(app.has_value());
  ASSERT_EQ(app->iconRepresentations.size(), 1u);
  // The property is read back with xprop, so the comparison is with the icon actually set on the
  // window and not with a stored copy.
  expectIconIsTheLargestXpropImage(window->window(), app->iconRepresentations[0], 48);
}

TEST_F(X11ScreenBackendPeerTest, ActivationRaisesTheWindowOfThatProcess) {
  auto back = open("Back", "200x150+100+100", 16);
  auto front = open("Front", "200x150+150+150", 17);
  // The window opened first lies behind the second one, so activating its process has to change
  // the stacking.
  ASSERT_TRUE(backend_->activateApplication(back->pid(), 0));
  char expected[32];
  // xprop prints the active window after "# " in hex, so the expected text is built the same way.
  std::snprintf(expected, sizeof(expected), "# 0x%x", back->window());
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return programOutput({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).find(expected) != std::string::npos; }));
  // Focus and stacking are separate changes and are waited for separately.
  EXPECT_TRUE(testsupport::waitUntil([&] { return backend_->windows().front().number == back->window(); }));
  // This test process owns no window, so there is nothing to activate.
  EXPECT_FALSE(backend_->activateApplication(getpid(), 0));
}

TEST_F(X11ScreenBackendPeerTest, PointerCursorAndExecutablePath) {
  ASSERT_EQ(programOutput({"xdotool", "mousemove", "123", "45"}), "");
  // Compared as a top-left point, just as xdotool was given it.
  EXPECT_TRUE(testsupport::waitUntil([&] { return backend_->pointerLocation() == CGPointMake(123, 45); }));
  const auto cursor = backend_->currentCursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_GT(CGImageGetWidth(cursor->image), 0u);
  EXPECT_GT(CGImageGetHeight(cursor->image), 0u);

  auto window = open("Path", "200x150+100+100", 18);
  // The path is resolved first because the backend reports the real file, with any links followed.
  EXPECT_EQ(backend_->executablePath(window->pid()),
            std::filesystem::canonical(X11TestWindow::programPath()).string());
  // No program belongs to pid 0, and the answer is an empty string instead of an error.
  EXPECT_EQ(backend_->executablePath(0), "");
  EXPECT_TRUE(backend_->preflightScreenCaptureAccess());
  EXPECT_EQ(backend_->menuBarHeight(), 0);
}

// Without a window manager nothing else writes the client's properties:
// the root's own children are the windows, and a client without an icon
// gets the generic one shipped with the application.
class X11BareServerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* missing = missingProgram()) GTEST_SKIP() << missing << " is not installed";
    // No window manager is named, and each test gets a server of its own.
    display_ = std::make_unique<XvfbDisplay>("800x600x24");
    ASSERT_TRUE(display_->available());
    backend_ = createX11ScreenBackend(display_->display());
    ASSERT_TRUE(backend_ != nullptr);
  }
  void TearDown() override {
    // The order matters: backend and window both use the server, so the display goes last.
    backend_.reset();
    window_.reset();
    display_.reset();
  }

  std::unique_ptr<XvfbDisplay> display_;
  std::shared_ptr<ScreenBackend> backend_;
  std::unique_ptr<X11TestWindow> window_;
};

TEST_F(X11BareServerPeerTest, ClientWithoutAnIconGetsTheGenericOne) {
  // Made directly, because the other fixture's open() waits for a window manager's list and there
  // is none here.
  window_ = std::make_unique<X11TestWindow>(std::vector<std::string>{"--geometry", "200x150+30+40", "--seed", "21"});
  const auto w = findWindow(*backend_, window_->window());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->ownerPID, window_->pid());
  // Nothing adds a frame, yet position and size still have to agree with xwininfo.
  EXPECT_EQ(w->bounds, xwininfoBounds(window_->window()));
  EXPECT_TRUE(w->onScreen);

  const auto app = backend_->runningApplication(window_->pid());
  ASSERT_TRUE(app.has_value());
  ASSERT_EQ(app->iconRepresentations.size(), 1u);
  // Loaded straight from the file, to be compared with the icon the backend chose.
  const CGImageRef generic = loadGenericApplicationIcon(genericApplicationIconPath());
  ASSERT_TRUE(generic != nullptr);
  const CGImageRef icon = app->iconRepresentations[0];
  ASSERT_EQ(CGImageGetWidth(icon), CGImageGetWidth(generic));
  ASSERT_EQ(CGImageGetHeight(icon), CGImageGetHeight(generic));
  // Compares all the bytes, so size, colours and alpha must all match the file.
  EXPECT_EQ(CGImageCopyData(icon), CGImageCopyData(generic));
  // Not the empty image: the file has an opaque tile in its middle.
  EXPECT_EQ(CGImageGetPixel(generic, 32, 32) >> 24, 0xFFu);
}

TEST_F(X11BareServerPeerTest, WindowImageEqualsItsGrab) {
  window_ = std::make_unique<X11TestWindow>(std::vector<std::string>{"--geometry", "120x90+10+20", "--seed", "22"});
  const auto w = findWindow(*backend_, window_->window());
  ASSERT_TRUE(w.has_value());
  // The same comparison as on the managed display, for a window that is a direct child of the
  // root.
  const CGImageRef image = backend_->windowListImage(w->bounds, {window_->window()}, 1);
  ASSERT_TRUE(image != nullptr);
  XwdImage grab;
  ASSERT_TRUE(testsupport::grabWithXwd({"-id", std::to_string(window_->window())}, grab));
  ASSERT_EQ(CGImageGetWidth(image), grab.width);
  EXPECT_EQ(differences(image, grab), 0u);
}

}  // namespace
}  // namespace platform::screen::x11
