/*
 * Tells which presentation program owns the window a user shares, then looks in the same process
 * for the window that shows the slides. Selection sets the application type and clears the found
 * flag. While the flag is clear, a resolution compares the bounds of on-screen windows with the
 * displays, under rules that differ by application, and returns a match or the id it was given.
 * Once the flag is set, resolutions hand back their argument without a query until a new selection
 * or a roll back. Selection comes first, since the initial type follows nothing.
 */
#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"

#include "mervo/common/foundation/base/string_util.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/process_info.h"
#include "platform/screen/window_server.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace mervo {

namespace ps = platform::screen;
namespace pf = platform::foundation;

namespace {

constexpr const char* kUserSelectWindowId = "-[NqMacFullScreenHandler userSelectWindowId:]";

constexpr const char* kKeynoteMarker = "Keynote";
constexpr const char* kWpsMarker = "WPS";
constexpr const char* kPowerPointMarker = "PowerPoint";
constexpr const char* kBuiltInMarker = "Built-in";
constexpr pf::OperatingSystemVersion kLocalizedNameVersion{10, 15, 0};

bool contains(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

// A PowerPoint window that shows the slides.
bool isSlideShowTitle(const std::string& title) {
  return contains(title, "放映") || contains(title, "Slide Show") || contains(title, "slideshow");
}

// The one window's description; null when the query fails, an empty array
// when there is no such window.
nlohmann::json describeWindow(uint32_t windowId) {
  return ps::CGWindowListCreateDescriptionFromArray({windowId});
}

}  // namespace

NqMacFullScreenHandler::NqMacFullScreenHandler() : menuBarHeight_(std::make_shared<std::atomic<float>>(0.0f)) {}

void NqMacFullScreenHandler::readMenuBarHeight() {
  // The closure holds its own reference to the float and not the handler, so a read still queued
  // when the handler is destroyed has a valid place to write.
  auto height = menuBarHeight_;
  auto read = [height] {
    height->store(static_cast<float>(ps::NSApplication::sharedApplication().mainMenu()->menuBarHeight()));
  };
  // AppKit belongs to the main thread. Called there, the height is in place before the first
  // resolution; from another thread the old value, 0 at first, stays in use until the main queue
  // runs the read.
  if (platform::dispatch::isMainThread()) {
    read();
  } else {
    platform::dispatch::mainQueue()->async(read);
  }
}

void NqMacFullScreenHandler::userSelectWindowId(uint32_t windowId) {
  readMenuBarHeight();
  // Cleared before the application is told, because the PowerPoint branch below may set it again
  // at once.
  alreadyFindFullWindow_ = false;
  originWinowId_ = windowId;

  // Without an owner name this may be the shared application's upper-case process name, so
  // WPSOFFICE still matches the WPS marker.
  const std::string owner = getWindowStringNameById(windowId, ps::kCGWindowOwnerName);
  if (contains(owner, kKeynoteMarker)) {
    appType_ = kAppTypeKeynote;
  } else if (contains(owner, kWpsMarker)) {
    appType_ = kAppTypeWps;
  } else if (contains(owner, kPowerPointMarker)) {
    appType_ = kAppTypePowerPoint;
    if (isSlideShowTitle(getWindowStringNameById(windowId, ps::kCGWindowName))) alreadyFindFullWindow_ = true;
  } else if (!owner.empty()) {
    appType_ = kAppTypeOther;
  } else {
    // Reached when neither an owner name nor a process name is known; the title is the last
    // evidence.
    const std::string title = getWindowStringNameById(windowId, ps::kCGWindowName);
    MERVO_LOG_INFO("[Mac] [Share] %s quorvel version wps", kUserSelectWindowId);
    appType_ = contains(title, kWpsMarker) ? kAppTypeWps : kAppTypeOther;
  }
}

uint32_t NqMacFullScreenHandler::getFullScreenWindowIdWithCurrentId(uint32_t currentId) {
  // Comes before the window server calls, which keeps the settled case cheap. It returns whatever
  // id came in, so after a find the caller has to pass the found id, not the editor's.
  if (appType_ == kAppTypeOther || alreadyFindFullWindow_) return currentId;

  int32_t ownerPid = 0;
  const nlohmann::json current = describeWindow(currentId);
  if (current.is_array() && !current.empty()) ownerPid = getWindowNumberValue(current[0], ps::kCGWindowOwnerPID);

  // The list runs front to back, so the first window that matches is the frontmost one.
  const nlohmann::json windows = ps::CGWindowListCopyWindowInfo(
      ps::kCGWindowListOptionOnScreenOnly | ps::kCGWindowListExcludeDesktopElements, ps::kCGNullWindowID);
  const std::vector<ps::NSScreen> screens = ps::NSScreen::screens();
  const double menuBarHeight = menuBarHeight_->load();
  std::vector<uint32_t> candidates;
  uint32_t result = 0;

  // Without an owner there is nothing of the same process to follow (the
  // pid 0 of windows whose owner is unknown must not match it).
  if (ownerPid != 0 && windows.is_array()) {
    for (const nlohmann::json& w : windows) {
      if (result != 0) break;
      if (getWindowNumberValue(w, ps::kCGWindowOwnerPID) != ownerPid) continue;
      const auto number = static_cast<uint32_t>(getWindowNumberValue(w, ps::kCGWindowNumber));
      if (number == currentId) continue;
      // PowerPoint's chosen window passes here and can become a fallback candidate once currentId
      // is another window; the id check beside the title test keeps it from being the result.
      if (number == originWinowId_ && appType_ != kAppTypePowerPoint) continue;

      ps::CGRect bounds = ps::CGRectNull;
      if (w.contains(ps::kCGWindowBounds)) ps::CGRectMakeWithDictionaryRepresentation(w[ps::kCGWindowBounds], &bounds);
      const std::string title = getWindowStringName(w, ps::kCGWindowName);
      const double height = ps::CGRectGetHeight(bounds);
      const double width = ps::CGRectGetWidth(bounds);
      const double maxY = ps::CGRectGetMaxY(bounds);
      const bool atOrigin = bounds.origin.x == 0 && bounds.origin.y == 0;

      switch (appType_) {
        case kAppTypeKeynote: {
          if (title.empty()) break;
          if (screens.size() == 1) {
            const double screenHeight = screens[0].frame().size.height;
            // y grows downward, so maxY is the bottom edge: a window at y 80 with height 1000 ends
            // at 1080 and fits a 1080 display.
            if (height == screenHeight || maxY == screenHeight) result = number;
          } else {
            for (const ps::NSScreen& screen : screens) {
              const double screenHeight = screen.frame().size.height;
              // With several displays a window at (0, 0) is passed over even when it has a
              // display's height.
              if ((height == screenHeight || maxY == screenHeight) && !atOrigin) {
                result = number;
                break;
              }
            }
          }
          break;
        }
        case kAppTypeWps: {
          if (screens.size() == 1) {
            if (maxY == screens[0].frame().size.height) {
              alreadyFindFullWindow_ = true;
              result = number;
            }
            break;
          }
          for (const ps::NSScreen& screen : screens) {
            const ps::CGSize frame = screen.frame().size;
            // With a menu bar of 25 on a 1080 display, height 1055.5 is 0.5 off and fits, while
            // 1054 is exactly 1 off and does not. The width has to be equal in every case.
            const bool fillsHeight = height == frame.height ||
                                     std::fabs(height + menuBarHeight - frame.height) < kMenuBarTolerance ||
                                     maxY == frame.height;
            if (!fillsHeight || width != frame.width) continue;
            // The version is tested first, so localizedName is not called before 10.15; there the
            // built-in panel settles the search like any other display.
            if (pf::isOperatingSystemAtLeastVersion(kLocalizedNameVersion) &&
                contains(screen.localizedName(), kBuiltInMarker)) {
              // A show on the built-in panel; keep looking for one on an
              // external display.
              candidates.push_back(number);
              continue;
            }
            alreadyFindFullWindow_ = true;
            result = number;
            break;
          }
          break;
        }
        case kAppTypePowerPoint: {
          for (const ps::NSScreen& screen : screens) {
            if (height != screen.frame().size.height) continue;
            // A window of this height is listed even without a show title, and twice if two
            // displays share the height; only the front entry is read later.
            candidates.push_back(number);
            if (isSlideShowTitle(title)) {
              if (number != originWinowId_) result = number;
              break;
            }
          }
          break;
        }
        default:
          break;
      }
    }
  }

  if (result != 0) {
    // WPS sets the flag itself when it takes a result. Leaving it alone here and below lets a
    // built-in panel candidate be returned while later calls still look for an external display.
    if (appType_ != kAppTypeWps) alreadyFindFullWindow_ = true;
    return result;
  }
  if (!candidates.empty() && candidates.front() != 0) {
    if (appType_ != kAppTypeWps) alreadyFindFullWindow_ = true;
    return candidates.front();
  }
  return currentId;
}

void NqMacFullScreenHandler::rollBackShareSelectId(uint32_t /*windowId*/) { alreadyFindFullWindow_ = false; }

int32_t NqMacFullScreenHandler::getWindowNumberValue(const nlohmann::json& window, const char* attributeID) const {
  if (!window.is_object()) return 0;
  const auto it = window.find(attributeID);
  if (it == window.end()) return 0;
  if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // Out of range has no integer value to give.
    if (!std::isfinite(value) || value >= 2147483648.0 || value < -2147483648.0) return 0;
    return static_cast<int32_t>(value);
  }
  return 0;
}

std::string NqMacFullScreenHandler::getWindowStringNameById(uint32_t windowId, const char* attributeID) {
  std::string text;
  const nlohmann::json description = describeWindow(windowId);
  if (description.is_array() && !description.empty()) text = getWindowStringName(description[0], attributeID);
  // Also taken when the query fails or the window is gone, so a non-empty text does not prove that
  // the window exists.
  if (text.empty()) {
    const int32_t pid = NqMacShareAdapter::sharedInstance()->pid();
    if (pid != 0) text = getProcessNameWithPid(pid);
  }
  return text;
}

std::string NqMacFullScreenHandler::getWindowStringName(const nlohmann::json& window, const char* attributeID) {
  if (!window.is_object()) return {};
  const auto it = window.find(attributeID);
  if (it == window.end() || !it->is_string()) return {};
  // Text that does not convert to UTF-8 gives none.
  std::string text = it->get<std::string>();
  return isUtf8(text) ? text : std::string();
}

std::string NqMacFullScreenHandler::getProcessNameWithPid(int32_t pid) {
  std::string path(kProcessPathMaxSize, '\0');
  const int length = ps::proc_pidpath(pid, path.data(), kProcessPathMaxSize);
  if (length <= 0) return {};
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

int32_t NqMacFullScreenHandler::getWindowState(uint32_t windowId) {
  const nlohmann::json description = describeWindow(windowId);
  // A failed query is no evidence that the window closed, so it counts as on screen; only an empty
  // answer means gone.
  if (!description.is_array()) return kWindowStateOnScreen;
  if (description.empty()) return kWindowStateGone;
  const nlohmann::json& window = description[0];
  const auto it = window.find(ps::kCGWindowIsOnscreen);
  const bool onScreen = it != window.end() && it->is_boolean() && it->get<bool>();
  return onScreen ? kWindowStateOnScreen : kWindowStateOffScreen;
}

}  // namespace mervo
