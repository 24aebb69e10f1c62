/*
 * Answers AppKit-style queries from the screen backend in use. Each query opens a BackendCall,
 * returns an empty, zero or false result when the call is not ok, and otherwise asks the backend
 * of that same call. The Access structs, friends of the public classes, turn the backend's plain
 * descriptions into objects whose constructors are private. Backend positions count from the top
 * left, so frames and the pointer are flipped against the primary screen's bounds.
 */
#include "platform/screen/app_kit.h"

#include "platform/screen/screen_internal.h"

namespace platform::screen {

using internal::BackendCall;

struct NSScreenAccess {
  static NSScreen make(const ScreenDescription& d, const CGRect& primaryBounds) {
    NSScreen screen;
    // The flip needs the primary's height, not the screen's own: with a primary 1080 high, a
    // screen at y 200 and 900 high gets the bottom 1080 - (200 + 900) = -20.
    screen.frame_ = flipRect(d.bounds, primaryBounds);
    screen.localizedName_ = d.localizedName;
    screen.backingScaleFactor_ = d.backingScaleFactor;
    const double dpi = 72.0 * d.backingScaleFactor;
    screen.deviceDescription_ = nlohmann::json{
        {kNSScreenNumber, d.displayID},
        {NSDeviceSize, {{"width", d.bounds.size.width}, {"height", d.bounds.size.height}}},
        {NSDeviceResolution, {{"width", dpi}, {"height", dpi}}},
        {NSDeviceIsScreen, "YES"},
    };
    return screen;
  }
};

struct NSCursorAccess {
  static NSCursorRef make(const CursorDescription& d) {
    // std::make_shared could not reach the private constructor; the friend struct can, so it calls
    // new itself.
    auto cursor = std::shared_ptr<NSCursor>(new NSCursor());
    CGSize size = d.size;
    // Without a usable size in points, one pixel counts as one point: a 32 x 32 bitmap gives a 32
    // x 32 point cursor.
    if (size.width <= 0 || size.height <= 0)
      size = CGSize{double(CGImageGetWidth(d.image)), double(CGImageGetHeight(d.image))};
    cursor->image_ = NSImage::imageWithRepresentations(size, {d.image});
    cursor->hotSpot_ = d.hotSpot;
    return cursor;
  }
};

struct NSRunningApplicationAccess {
  static NSRunningApplicationRef make(const RunningApplicationDescription& d) {
    auto app = std::shared_ptr<NSRunningApplication>(new NSRunningApplication());
    app->pid_ = d.pid;
    app->localizedName_ = d.localizedName;
    // Null bitmaps are dropped first. When none is left, the icon stays null, which is how callers
    // see an application without one.
    std::vector<CGImageRef> reps;
    for (const auto& rep : d.iconRepresentations)
      if (rep) reps.push_back(rep);
    if (!reps.empty()) {
      CGSize size = d.iconSize;
      if (size.width <= 0 || size.height <= 0) {
        // The largest bitmap by pixel area sets the size; of equal ones the first wins. The
        // pointer refers into reps, so the size must be worked out before reps is moved away
        // below.
        const CGImageRef* largest = &reps.front();
        for (const auto& rep : reps)
          if (rep->width() * rep->height() > (*largest)->width() * (*largest)->height()) largest = &rep;
        size = CGSize{double((*largest)->width()), double((*largest)->height())};
      }
      app->icon_ = NSImage::imageWithRepresentations(size, std::move(reps));
    }
    return app;
  }
};

namespace {

// The primary's bounds, which the bottom-left system takes as its reference.
CGRect primaryBounds(const std::vector<ScreenDescription>& screens) {
  // Relies on the backend listing the primary first.
  return screens.empty() ? CGRectZero : screens.front().bounds;
}

}  // namespace

std::vector<NSScreen> NSScreen::screens() {
  BackendCall call(ScreenCallKind::Screens, "");
  std::vector<NSScreen> out;
  if (!call.ok()) return out;
  const auto screens = call.backend().screens();
  // The reference comes from the same list that is converted, so all frames agree even if the
  // screens change between two queries.
  const CGRect primary = primaryBounds(screens);
  for (const auto& d : screens) out.push_back(NSScreenAccess::make(d, primary));
  return out;
}

std::optional<NSScreen> NSScreen::mainScreen() {
  // Shares its call kind with screens(); the detail "main" tells the two apart.
  BackendCall call(ScreenCallKind::Screens, "main");
  if (!call.ok()) return std::nullopt;
  const auto screens = call.backend().screens();
  if (screens.empty()) return std::nullopt;
  return NSScreenAccess::make(screens.front(), primaryBounds(screens));
}

NSPoint NSEvent::mouseLocation() {
  BackendCall call(ScreenCallKind::MouseLocation, "");
  if (!call.ok()) return NSPoint{};
  auto location = call.backend().pointerLocation();
  if (!location) return NSPoint{};
  // Flipping takes a second question to the backend, for the screens. With a primary 1080 high, a
  // pointer at y 30 is reported at 1050.
  return flipPoint(*location, primaryBounds(call.backend().screens()));
}

NSCursorRef NSCursor::currentSystemCursor() {
  BackendCall call(ScreenCallKind::CurrentCursor, "");
  if (!call.ok()) return nullptr;
  auto cursor = call.backend().currentCursor();
  // A cursor without an image counts as no cursor, so make() can rely on having one to measure.
  if (!cursor || !cursor->image) return nullptr;
  return NSCursorAccess::make(*cursor);
}

NSRunningApplicationRef NSRunningApplication::runningApplicationWithProcessIdentifier(pid_t pid) {
  BackendCall call(ScreenCallKind::RunningApplication, "pid=" + std::to_string(pid));
  if (!call.ok()) return nullptr;
  auto app = call.backend().runningApplication(pid);
  if (!app) return nullptr;
  return NSRunningApplicationAccess::make(*app);
}

bool NSRunningApplication::activateWithOptions(NSApplicationActivationOptions options) const {
  BackendCall call(ScreenCallKind::ActivateApplication,
                   "pid=" + std::to_string(pid_) + " options=" + std::to_string(options));
  // Only the pid is sent, so an object that outlives its application is still valid to call and
  // the backend decides the outcome.
  return call.ok() && call.backend().activateApplication(pid_, options);
}

NSWorkspace& NSWorkspace::sharedWorkspace() {
  // Made on first use and then shared, so observers and the backend's space-change handler meet at
  // the same notification centre.
  static NSWorkspace workspace;
  return workspace;
}

foundation::NotificationCenter& NSWorkspace::notificationCenter() { return center_; }

CGFloat NSMenu::menuBarHeight() const {
  BackendCall call(ScreenCallKind::MenuBarHeight, "");
  return call.ok() ? call.backend().menuBarHeight() : 0;
}

NSApplication& NSApplication::sharedApplication() {
  static NSApplication application;
  return application;
}

}  // namespace platform::screen
