/*
 * Sets up screens, windows, applications and a cursor on a virtual backend and checks what the
 * AppKit-style calls report about them. The fixture supplies that backend as backend_; a test
 * changes its state, then asks through the public classes, which reach the backend in use.
 * Failures are either injected or come from state that was never set. The last test does without
 * the fixture and checks how backends replace one another.
 */
#include "platform/screen/app_kit.h"

#include "platform/screen/process_info.h"
#include "platform/screen/screen_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace platform::screen {
namespace {

using AppKitTest = VirtualScreenTest;

// Backend bounds count down from the top left and frames count up from the bottom left, so the
// expected bottom is 1080 - (y + height). The second screen gives 1080 - (200 + 900) = -20, the
// third 1080 - (-1024 + 1024) = 1080.
TEST_F(AppKitTest, ScreensHaveBottomLeftFramesAndDeviceDescriptions) {
  const auto primary = backend_->addScreen({.bounds = CGRectMake(0, 0, 1920, 1080), .localizedName = "DELL U2720Q"});
  const auto below = backend_->addScreen({.bounds = CGRectMake(1920, 200, 1440, 900), .backingScaleFactor = 2,
                                          .localizedName = "Built-in Retina Display"});
  // Name and scale are left out here, so the last row also checks their defaults, an empty name
  // and 1.
  const auto above = backend_->addScreen({.bounds = CGRectMake(-1280, -1024, 1280, 1024)});
  auto screens = NSScreen::screens();
  // Has to stop the test on a mismatch, because the loop below indexes three screens.
  ASSERT_EQ(screens.size(), 3u);
  struct Case {
    const char* name;
    CGDirectDisplayID id;
    CGRect frame;
    double scale;
    std::string localizedName;
  };
  const Case cases[] = {
      {"primary at the origin", primary, CGRectMake(0, 0, 1920, 1080), 1, "DELL U2720Q"},
      {"lower-right screen has a lower bottom", below, CGRectMake(1920, -20, 1440, 900), 2,
       "Built-in Retina Display"},
      {"screen above the primary", above, CGRectMake(-1280, 1080, 1280, 1024), 1, ""},
  };
  for (size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screens[i].frame(), c.frame);
    EXPECT_EQ(screens[i].backingScaleFactor(), c.scale);
    EXPECT_EQ(screens[i].localizedName(), c.localizedName);
    const auto& d = screens[i].deviceDescription();
    EXPECT_EQ(d.at(kNSScreenNumber).get<CGDirectDisplayID>(), c.id);
    EXPECT_NE(d.at(kNSScreenNumber).get<CGDirectDisplayID>(), 0u);
    EXPECT_EQ(d.at(NSDeviceSize).at("width"), c.frame.size.width);
    // 72 dots per inch at scale 1, and 144 for the screen with scale 2.
    EXPECT_EQ(d.at(NSDeviceResolution).at("width"), 72 * c.scale);
    EXPECT_EQ(d.at(NSDeviceIsScreen), "YES");
  }
  ASSERT_TRUE(NSScreen::mainScreen());
  EXPECT_EQ(NSScreen::mainScreen()->deviceDescription().at(kNSScreenNumber), primary);
}

TEST_F(AppKitTest, NoScreensNoMainScreen) {
  EXPECT_TRUE(NSScreen::screens().empty());
  EXPECT_FALSE(NSScreen::mainScreen());
  // With a screen present, an empty list can only come from the injected failure.
  backend_->addScreen({.bounds = CGRectMake(0, 0, 800, 600)});
  backend_->injectFailure({.kind = ScreenCallKind::Screens});
  EXPECT_TRUE(NSScreen::screens().empty());
}

TEST_F(AppKitTest, PointerIsReportedFromTheBottomLeft) {
  backend_->addScreen({.bounds = CGRectMake(0, 0, 1920, 1080)});
  backend_->setPointerLocation(CGPointMake(100, 30));
  // Measured from the bottom of a screen 1080 high: 1080 - 30 = 1050. The x stays as it is.
  EXPECT_EQ(NSEvent::mouseLocation(), CGPointMake(100, 1050));
  backend_->setPointerLocation(std::nullopt);
  EXPECT_EQ(NSEvent::mouseLocation(), CGPointMake(0, 0));
}

TEST_F(AppKitTest, CursorImageSizeAndHotSpot) {
  // No cursor has been set yet, so there is none to report.
  EXPECT_FALSE(NSCursor::currentSystemCursor());
  auto image = CGImageCreateFilled(32, 32, 0xFF000000);
  // A bitmap of 32 pixels shown at 16 points, as on a screen with scale 2. The size must follow
  // the points, not the pixels.
  backend_->setCursor(CursorDescription{image, CGSizeMake(16, 16), CGPointMake(1, 2)});
  auto cursor = NSCursor::currentSystemCursor();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->image()->size(), CGSizeMake(16, 16));
  EXPECT_EQ(cursor->hotSpot(), CGPointMake(1, 2));
  CGRect proposed = CGRectMake(0, 0, 16, 16);
  // Compares the image reference itself, so the bitmap has to come through without being redrawn
  // or scaled.
  EXPECT_EQ(cursor->image()->CGImageForProposedRect(&proposed), image);
  // Without a size in points the pixels count.
  backend_->setCursor(CursorDescription{image, CGSize{}, CGPointMake(0, 0)});
  EXPECT_EQ(NSCursor::currentSystemCursor()->image()->size(), CGSizeMake(32, 32));
}

TEST_F(AppKitTest, RunningApplicationsAndTheirIcons) {
  auto small = CGImageCreateFilled(16, 16, kRed);
  auto large = CGImageCreateFilled(48, 48, kGreen);
  // The small bitmap comes first, so simply taking the first one would give the wrong size.
  backend_->addApplication({.pid = 10, .localizedName = "Editor", .iconRepresentations = {small, large}});
  backend_->addApplication({.pid = 11, .localizedName = "No icon"});
  auto editor = NSRunningApplication::runningApplicationWithProcessIdentifier(10);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->processIdentifier(), 10);
  EXPECT_EQ(editor->localizedName(), "Editor");
  ASSERT_TRUE(editor->icon());
  // The icon's size in points defaults to its largest bitmap; a bitmap for
  // twice that size is the largest one, and the rectangle says its size.
  EXPECT_EQ(editor->icon()->size(), CGSizeMake(48, 48));
  CGRect rect = CGRectMake(0, 0, 96, 96);
  EXPECT_EQ(editor->icon()->CGImageForProposedRect(&rect), large);
  EXPECT_EQ(rect, CGRectMake(0, 0, 48, 48));

  auto noIcon = NSRunningApplication::runningApplicationWithProcessIdentifier(11);
  ASSERT_TRUE(noIcon);
  // The application is still found; only its icon is missing.
  EXPECT_FALSE(noIcon->icon());
  EXPECT_FALSE(NSRunningApplication::runningApplicationWithProcessIdentifier(12));
}

TEST_F(AppKitTest, ActivationBringsTheApplicationsWindowsForward) {
  backend_->addApplication({.pid = 10, .localizedName = "Editor"});
  const auto a1 = backend_->addWindow({.ownerPID = 10, .bounds = CGRectMake(0, 0, 10, 10)});
  const auto a2 = backend_->addWindow({.ownerPID = 10, .bounds = CGRectMake(0, 0, 10, 10)});
  // Belongs to a pid that was never added as an application. It is there to be left behind when
  // the windows of pid 10 come forward.
  const auto other = backend_->addWindow({.ownerPID = 20, .bounds = CGRectMake(0, 0, 10, 10)});
  auto app = NSRunningApplication::runningApplicationWithProcessIdentifier(10);
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->activateWithOptions(NSApplicationActivateAllWindows | NSApplicationActivateIgnoringOtherApps));
  ASSERT_EQ(backend_->activations().size(), 1u);
  EXPECT_EQ(backend_->activations()[0].pid, 10);
  // Both flags arrive combined: 1 | 2 = 3.
  EXPECT_EQ(backend_->activations()[0].options, 3u);
  // Windows were added as a1, a2, other. The expected order is neither that nor its reverse, so it
  // shows that the windows of pid 10 moved as a group ahead of the other one, with a2 still before
  // a1.
  EXPECT_EQ(backend_->stackingOrder(), (std::vector<CGWindowID>{a2, a1, other}));
  backend_->removeApplication(10);
  // The object outlives its application; activating it then has to report failure.
  EXPECT_FALSE(app->activateWithOptions(0));
}

TEST_F(AppKitTest, ExecutablePathOfAProcess) {
  backend_->addApplication({.pid = 42, .executablePath = "/opt/wps-office/wps"});
  struct Case {
    const char* name;
    int pid;
    bool buffer;
    uint32_t size;
    int result;
    int error;
    std::string path;
  };
  // The path has 19 characters, and the result is that length without the terminator. A buffer of
  // 20 therefore just fits, while 19 fails instead of cutting the path short.
  const Case cases[] = {
      {"known pid", 42, true, PROC_PIDPATHINFO_MAXSIZE, 19, 0, "/opt/wps-office/wps"},
      {"exactly room for the terminator", 42, true, 20, 19, 0, "/opt/wps-office/wps"},
      {"one byte short", 42, true, 19, 0, ENAMETOOLONG, ""},
      {"unknown pid", 43, true, PROC_PIDPATHINFO_MAXSIZE, 0, ESRCH, ""},
      {"no buffer", 42, false, PROC_PIDPATHINFO_MAXSIZE, 0, EINVAL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[PROC_PIDPATHINFO_MAXSIZE];
    // Filled with a visible character, so an empty or properly ended string can only come from the
    // call. On failure with a buffer, the path column expects an empty string.
    std::memset(buffer, 'x', sizeof buffer);
    // Cleared for each row, so an errno left over from the row before cannot pass for this one's.
    errno = 0;
    int result = proc_pidpath(c.pid, c.buffer ? buffer : nullptr, c.size);
    EXPECT_EQ(result, c.result);
    // errno says something only after a failure, so it is not looked at when a path was returned.
    if (c.result == 0) {
      EXPECT_EQ(errno, c.error);
    }
    if (c.buffer) {
      EXPECT_EQ(std::string(buffer), c.path);
    }
  }
}

TEST_F(AppKitTest, MenuBarHeightIsZeroUnlessSet) {
  EXPECT_EQ(NSApplication::sharedApplication().mainMenu()->menuBarHeight(), 0);
  // The menu object is the same before and after; the height is asked of the backend each time and
  // not kept.
  backend_->setMenuBarHeight(24);
  EXPECT_EQ(NSApplication::sharedApplication().mainMenu()->menuBarHeight(), 24);
}

TEST_F(AppKitTest, ActiveSpaceChangesArePostedOnTheWorkspaceCentre) {
  int workspacePosts = 0;
  // Counts on the default centre as well, to show that the post does not reach it.
  int defaultPosts = 0;
  auto& workspace = NSWorkspace::sharedWorkspace().notificationCenter();
  auto token = workspace.addObserver(NSWorkspaceActiveSpaceDidChangeNotification,
                                     [&](const foundation::Notification&) { ++workspacePosts; });
  auto defaultToken = foundation::NotificationCenter::defaultCenter().addObserver(
      NSWorkspaceActiveSpaceDidChangeNotification, [&](const foundation::Notification&) { ++defaultPosts; });
  backend_->switchActiveSpace();
  EXPECT_EQ(workspacePosts, 1);
  {
    // A backend no longer in use reports to nobody.
    auto other = VirtualScreenBackend::create();
    ScopedBackend scope(other);
    // While the other backend is in use, this one has no handler, so its change is not counted and
    // the total stays at 1.
    backend_->switchActiveSpace();
    EXPECT_EQ(workspacePosts, 1);
    other->switchActiveSpace();
    EXPECT_EQ(workspacePosts, 2);
  }
  // Leaving the scope put this backend back and gave it its handler again, which brings the total
  // to 3.
  backend_->switchActiveSpace();
  EXPECT_EQ(workspacePosts, 3);
  EXPECT_EQ(defaultPosts, 0);
  // Both centres outlive the test and the observers refer to its local counters, so they must be
  // removed before the test returns.
  workspace.removeObserver(token);
  foundation::NotificationCenter::defaultCenter().removeObserver(defaultToken);
}

// Nested scopes have to unwind in reverse: the inner one restores first, not the backend that was
// there before the test.
TEST(ScreenBackendSeamTest, ScopedBackendPutsThePreviousBack) {
  auto first = VirtualScreenBackend::create();
  auto second = VirtualScreenBackend::create();
  ScopedBackend outer(first);
  EXPECT_EQ(currentBackend(), first);
  {
    ScopedBackend inner(second);
    EXPECT_EQ(currentBackend(), second);
  }
  EXPECT_EQ(currentBackend(), first);
  // Checks only that a system backend can be made; it is not put in use.
  EXPECT_TRUE(createSystemScreenBackend());
}

}  // namespace
}  // namespace platform::screen
