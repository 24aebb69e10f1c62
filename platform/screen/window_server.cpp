/*
 * Answers window-server queries by asking the backend reached through BackendCall and shaping its
 * replies as Core Graphics values. Each query opens a BackendCall with a call kind and a short
 * text, returns its own failure value when ok() is false, and only then reads from call.backend().
 * The window list and the window image share pick(), so the same option bits select the same
 * windows for both. The rectangle dictionary functions are plain conversions and need no backend.
 */
#include "platform/screen/window_server.h"

#include <algorithm>
#include <cstdio>

#include "platform/screen/screen_internal.h"

namespace platform::screen {

namespace {

using internal::BackendCall;

nlohmann::json describeWindow(const WindowDescription& w) {
  nlohmann::json d = nlohmann::json::object();
  d[kCGWindowNumber] = w.number;
  d[kCGWindowOwnerPID] = int32_t(w.ownerPID);
  // An unknown name leaves its key out instead of storing null, so readers must test for the key
  // first.
  if (w.ownerName) d[kCGWindowOwnerName] = *w.ownerName;
  if (w.name) d[kCGWindowName] = *w.name;
  d[kCGWindowBounds] = CGRectCreateDictionaryRepresentation(w.bounds);
  d[kCGWindowIsOnscreen] = w.onScreen;
  d[kCGWindowSharingState] = w.sharingState;
  d[kCGWindowLayer] = w.layer;
  d[kCGWindowAlpha] = w.alpha;
  return d;
}

std::string hex(uint32_t value) {
  // "0x", at most eight digits and the terminator take 11 bytes, so 16 hold any value; 17 gives
  // "0x11".
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string joinIds(const std::vector<CGWindowID>& ids) {
  std::string out;
  for (CGWindowID id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

std::string rectText(const CGRect& r) {
  if (CGRectIsNull(r)) return "null";
  char text[96];
  // %g keeps six significant digits, so four numbers fit easily, but large or fine coordinates are
  // rounded in the text.
  std::snprintf(text, sizeof text, "%g,%g,%g,%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return text;
}

// The windows an option picks, front to back.
std::vector<WindowDescription> pick(const std::vector<WindowDescription>& all, CGWindowListOption option,
                                    CGWindowID relative) {
  const bool above = option & kCGWindowListOptionOnScreenAboveWindow;
  const bool below = option & kCGWindowListOptionOnScreenBelowWindow;
  const bool including = option & kCGWindowListOptionIncludingWindow;
  const bool onScreenOnly = option & kCGWindowListOptionOnScreenOnly;
  std::vector<WindowDescription> out;
  // Above or below wins over the other options; OnScreenOnly then changes nothing, as both loops
  // already skip off-screen windows.
  if (above || below) {
    auto at = std::find_if(all.begin(), all.end(), [&](const WindowDescription& w) { return w.number == relative; });
    // Without the reference window there is no position to count from, so even IncludingWindow
    // adds nothing.
    if (at == all.end()) return out;
    if (above) {
      for (auto it = all.begin(); it != at; ++it)
        if (it->onScreen) out.push_back(*it);
    }
    // Standing between the two loops keeps the result front to back when above and below are both
    // set. The reference window is added even when it is off screen.
    if (including) out.push_back(*at);
    if (below) {
      for (auto it = at + 1; it != all.end(); ++it)
        if (it->onScreen) out.push_back(*it);
    }
  } else if (including) {
    // No on-screen test here: a minimised window can still be picked by its number.
    for (const auto& w : all)
      if (w.number == relative) out.push_back(w);
  } else {
    // kCGWindowListOptionAll is 0, so it has no bit to test and arrives here as the absence of the
    // others.
    for (const auto& w : all)
      if (!onScreenOnly || w.onScreen) out.push_back(w);
  }
  // Runs after every branch, so it can also remove the reference window itself.
  if (option & kCGWindowListExcludeDesktopElements) {
    out.erase(std::remove_if(out.begin(), out.end(), [](const WindowDescription& w) { return w.desktopElement; }),
              out.end());
  }
  return out;
}

}  // namespace

nlohmann::json CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow) {
  BackendCall call(ScreenCallKind::WindowList,
                   "option=" + hex(option) + " relative=" + std::to_string(relativeToWindow));
  // nullptr becomes a JSON null, which callers can tell from the empty array of a query that found
  // nothing.
  if (!call.ok()) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& w : pick(call.backend().windows(), option, relativeToWindow)) list.push_back(describeWindow(w));
  return list;
}

nlohmann::json CGWindowListCreateDescriptionFromArray(const std::vector<CGWindowID>& windowArray) {
  BackendCall call(ScreenCallKind::WindowList, "windows=" + joinIds(windowArray));
  if (!call.ok()) return nullptr;
  // One snapshot serves all the ids. Unknown ids are skipped and repeated ones repeat, so match
  // results by window number, not by index.
  const auto all = call.backend().windows();
  nlohmann::json list = nlohmann::json::array();
  for (CGWindowID id : windowArray) {
    auto it = std::find_if(all.begin(), all.end(), [&](const WindowDescription& w) { return w.number == id; });
    if (it != all.end()) list.push_back(describeWindow(*it));
  }
  return list;
}

CGImageRef CGWindowListCreateImage(const CGRect& screenBounds, CGWindowListOption listOption, CGWindowID windowID,
                                   CGWindowImageOption imageOption) {
  BackendCall call(ScreenCallKind::WindowListImage, "rect=" + rectText(screenBounds) + " option=" + hex(listOption) +
                                                        " window=" + std::to_string(windowID) +
                                                        " image=" + hex(imageOption));
  if (!call.ok()) return nullptr;
  const auto picked = pick(call.backend().windows(), listOption, windowID);
  if (picked.empty()) return nullptr;
  CGRect rect = screenBounds;
  if (CGRectIsNull(rect)) {
    // The union grows from the null rectangle, which adds nothing: one 400 x 300 window gives just
    // its own bounds.
    for (const auto& w : picked) rect = CGRectUnion(rect, w.bounds);
  }
  // Turns negative sizes into positive ones before the emptiness and screen tests use the
  // rectangle.
  rect = CGRectStandardize(rect);
  if (CGRectIsEmpty(rect)) return nullptr;
  // Starting at 1 covers a rectangle that meets no screen. One across screens of scale 1 and 2
  // gets 2.
  CGFloat scale = 1;
  if (!(imageOption & kCGWindowImageNominalResolution)) {
    for (const auto& screen : call.backend().screens())
      if (CGRectIntersectsRect(screen.bounds, rect)) scale = std::max(scale, screen.backingScaleFactor);
  }
  std::vector<CGWindowID> ids;
  // The ids keep pick()'s front-to-back order, which decides what covers what in the image.
  for (const auto& w : picked) ids.push_back(w.number);
  return call.backend().windowListImage(rect, ids, scale);
}

CGImageRef CGDisplayCreateImage(CGDirectDisplayID display) {
  BackendCall call(ScreenCallKind::DisplayImage, "display=" + std::to_string(display));
  if (!call.ok()) return nullptr;
  return call.backend().displayImage(display);
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  BackendCall call(ScreenCallKind::Screens, "display=" + std::to_string(display));
  if (!call.ok()) return CGRectZero;
  // Searches the screens only, so an online display that is not among them also gives CGRectZero.
  for (const auto& screen : call.backend().screens())
    if (screen.displayID == display) return screen.bounds;
  return CGRectZero;
}

CGDirectDisplayID CGMainDisplayID() {
  BackendCall call(ScreenCallKind::Screens, "main");
  if (!call.ok()) return kCGNullDirectDisplay;
  const auto screens = call.backend().screens();
  return screens.empty() ? kCGNullDirectDisplay : screens.front().displayID;
}

CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays, uint32_t* displayCount) {
  // Checked before the call is opened. After this the count is zeroed, so a failed query leaves 0
  // and not a stale number.
  if (!displayCount) return kCGErrorIllegalArgument;
  *displayCount = 0;
  BackendCall call(ScreenCallKind::OnlineDisplays, "max=" + std::to_string(maxDisplays));
  if (!call.ok()) return kCGErrorFailure;
  const auto ids = call.backend().onlineDisplays();
  if (!onlineDisplays) {
    *displayCount = uint32_t(ids.size());
    return kCGErrorSuccess;
  }
  // With three displays and room for two, two ids are copied and the count says 2; only a null
  // array yields the total.
  uint32_t n = std::min<uint32_t>(maxDisplays, uint32_t(ids.size()));
  std::copy(ids.begin(), ids.begin() + n, onlineDisplays);
  *displayCount = n;
  return kCGErrorSuccess;
}

bool CGPreflightScreenCaptureAccess() {
  BackendCall call(ScreenCallKind::PreflightScreenCaptureAccess, "");
  // A failed call reads as no access.
  return call.ok() && call.backend().preflightScreenCaptureAccess();
}

bool CGRectMakeWithDictionaryRepresentation(const nlohmann::json& dict, CGRect* rect) {
  if (!rect || !dict.is_object()) return false;
  // Values are collected here first, so a bad fourth key cannot leave `rect` half written.
  double v[4];
  const char* keys[4] = {"X", "Y", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    auto it = dict.find(keys[i]);
    if (it == dict.end() || !it->is_number()) return false;
    v[i] = it->get<double>();
  }
  *rect = CGRectMake(v[0], v[1], v[2], v[3]);
  return true;
}

nlohmann::json CGRectCreateDictionaryRepresentation(const CGRect& rect) {
  return nlohmann::json{
      {"X", rect.origin.x}, {"Y", rect.origin.y}, {"Width", rect.size.width}, {"Height", rect.size.height}};
}

}  // namespace platform::screen
