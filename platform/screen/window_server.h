#pragma once

// The window server as Core Graphics shows it: window descriptions, window
// and display images, the online displays and the screen-capture preflight.
// Every call goes to the backend in use (platform/screen/backend.h).
//
// A window description is a JSON object with these keys (values as noted):
//   kCGWindowNumber        unsigned 32-bit window number
//   kCGWindowOwnerPID      signed 32-bit process id of the owner
//   kCGWindowOwnerName     text; missing when the owner's name is unknown
//   kCGWindowName          text; missing when the window has no title
//   kCGWindowBounds        {"X","Y","Width","Height"}: global top-left
//                          points, without the window manager's frame
//   kCGWindowIsOnscreen    boolean
//   kCGWindowSharingState  0 none, 1 read-only, 2 read-write
//   kCGWindowLayer         signed 32-bit; 0 for ordinary windows
//   kCGWindowAlpha         0.0 .. 1.0
// Lists are JSON arrays ordered front to back; a failed query answers a
// null JSON value (not an empty array).

#include "platform/screen/geometry.h"
#include "platform/screen/image.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace platform::screen {

using CGWindowID = uint32_t;
using CGDirectDisplayID = uint32_t;
using CGError = int32_t;

inline constexpr CGWindowID kCGNullWindowID = 0;
inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

// Dictionary keys of a window description.
inline constexpr const char* kCGWindowNumber = "kCGWindowNumber";
inline constexpr const char* kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr const char* kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowName = "kCGWindowName";
inline constexpr const char* kCGWindowBounds = "kCGWindowBounds";
inline constexpr const char* kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
inline constexpr const char* kCGWindowSharingState = "kCGWindowSharingState";
inline constexpr const char* kCGWindowLayer = "kCGWindowLayer";
inline constexpr const char* kCGWindowAlpha = "kCGWindowAlpha";

// kCGWindowSharingState values.
inline constexpr int kCGWindowSharingNone = 0;
inline constexpr int kCGWindowSharingReadOnly = 1;
inline constexpr int kCGWindowSharingReadWrite = 2;

// Which windows a list or an image takes.
using CGWindowListOption = uint32_t;
// Every window, on screen or not; the reference window is ignored.
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
// Only windows on screen now.
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1u << 0;
// On-screen windows in front of the reference window (it excluded).
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 1u << 1;
// On-screen windows behind the reference window (it excluded).
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 1u << 2;
// The reference window; with above/below, it is added to that list.
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 1u << 3;
// Leaves out desktop elements (the desktop, docks and panels).
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 1u << 4;

using CGWindowImageOption = uint32_t;
inline constexpr CGWindowImageOption kCGWindowImageDefault = 0;
// No frame or shadow around the window (ours never have one).
inline constexpr CGWindowImageOption kCGWindowImageBoundsIgnoreFraming = 1u << 0;
inline constexpr CGWindowImageOption kCGWindowImageShouldBeOpaque = 1u << 1;
inline constexpr CGWindowImageOption kCGWindowImageOnlyShadows = 1u << 2;
// The full pixel density of the displays (the default as well).
inline constexpr CGWindowImageOption kCGWindowImageBestResolution = 1u << 3;
// One pixel per point.
inline constexpr CGWindowImageOption kCGWindowImageNominalResolution = 1u << 4;

// Descriptions of the windows the option picks relative to `relativeToWindow`,
// front to back. Null when the query fails; an unknown reference window
// with IncludingWindow alone gives an empty array.
nlohmann::json CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);
// Descriptions of the given windows that exist, in the given order; null
// when the query fails.
nlohmann::json CGWindowListCreateDescriptionFromArray(const std::vector<CGWindowID>& windowArray);

// One image of the windows the option picks, composed front to back over
// `screenBounds` (global top-left points); transparent where none of them
// lies. The null rectangle stands for the union of those windows' bounds.
// Pixels per point: 1 with NominalResolution, else the largest backing
// scale of the screens the rectangle meets. None when no window is picked,
// the rectangle is empty or the query fails.
CGImageRef CGWindowListCreateImage(const CGRect& screenBounds, CGWindowListOption listOption,
                                   CGWindowID windowID, CGWindowImageOption imageOption);

// The whole display as it shows now, at its pixel size; none for an unknown
// display or a failure.
CGImageRef CGDisplayCreateImage(CGDirectDisplayID display);
// The display's bounds in global top-left points; CGRectZero when unknown.
CGRect CGDisplayBounds(CGDirectDisplayID display);
// The display of the primary screen; kCGNullDirectDisplay without screens.
CGDirectDisplayID CGMainDisplayID();
// Up to maxDisplays ids of the online displays (which may be more than the
// screens when displays mirror); `onlineDisplays` may be null to count only.
CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays, uint32_t* displayCount);

// Whether this process may take screen images.
bool CGPreflightScreenCaptureAccess();

// kCGWindowBounds and other rectangle dictionaries ("X", "Y", "Width",
// "Height", numbers). False, with `rect` unchanged, when the value is not
// such an object.
bool CGRectMakeWithDictionaryRepresentation(const nlohmann::json& dict, CGRect* rect);
nlohmann::json CGRectCreateDictionaryRepresentation(const CGRect& rect);

}  // namespace platform::screen
