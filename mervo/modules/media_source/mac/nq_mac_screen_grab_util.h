#pragma once

// What the screen-share code asks of the window server: captured images
// turned into YUV pixel buffers for the video pipeline, the screens, the
// windows that may be offered for sharing, a snapshot of one window and the
// icon of a running application. Stateless but for a pool of NV12 buffers
// of the last size converted; every operation runs on its caller's thread.

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/screen/app_kit.h"
#include "platform/screen/image.h"
#include "platform/screen/window_server.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace mervo {

class NqMacScreenGrabUtil {
 public:
  NqMacScreenGrabUtil() = delete;

  // Key added to each screen record: the display's name.
  static constexpr const char* kMERVOScreenName = "MERVOScreenName";
  // Windows must be larger than this on both sides to be offered.
  static constexpr int kMinWindowSide = 100;

  // A new 'y420' buffer of the image's width and its height rounded down to
  // an even number (libyuv's ARGBToI420 over the image's bytes as BGRA).
  // None for a zero size or when the buffer can't be made. A null image is
  // the caller's error: throws std::invalid_argument.
  static platform::video::PixelBufferRef i420CVPixelBufferFromCGImageRef(const platform::screen::CGImageRef& imageRef);

  // A new '420f' (NV12) buffer of the image cropped at the top left to
  // multiples of 4 on both sides. The values are BT.601 video range
  // (Y 16..235), truncated, with chroma taken from the top-left pixel of
  // each 2 x 2 block; the buffer is declared full range all the same and
  // consumers take the values as they are. None below 4 x 4 or when the
  // buffer can't be made.
  static platform::video::PixelBufferRef yuvCVPixelBufferFromCGImageRef(const platform::screen::CGImageRef& imageRef);

  // One record per screen, in the system's order: a copy of its device
  // description with kMERVOScreenName added ("Screen N" counted from 1; the
  // screen's own name from 10.15 when it has one). An array, maybe empty.
  static nlohmann::json getScreenNumberList();

  // The whole display as an image of its pixel size; none for an unknown
  // display.
  static platform::screen::NSImageRef getScreenImageWithDisplayID(platform::screen::CGDirectDisplayID displayID);

  // The window descriptions, unchanged and front to back, of every window
  // outside the desktop elements (on screen or not) larger than
  // kMinWindowSide on both sides and not owned by the Dock. An array, maybe
  // empty.
  static nlohmann::json getOnScreenWindowList();

  // The window alone over its own bounds, one pixel per point, no frame;
  // none when the window has gone.
  static platform::screen::CGImageRef getWindowScreenShotsWithWindowID(platform::screen::CGWindowID windowID);

  // The icon of the application process `processId` runs; none for an
  // unknown process.
  static platform::screen::NSImageRef getRuninngAPPIconWithProcessId(pid_t processId);
};

}  // namespace mervo
