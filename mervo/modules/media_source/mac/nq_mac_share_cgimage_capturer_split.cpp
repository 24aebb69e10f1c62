/*
 * Finds the part of a shared window that lies on one screen, so that a window spanning two
 * displays can be captured from a single one. Bounds arrive with a top-left origin, are flipped
 * into bottom-left screen coordinates for the geometry, and are flipped back for the result. A
 * window straddling the first two screens follows the pointer during a drag, else the remembered
 * screen, else a pixel compare. Other windows go to a screen holding one of their corners. The
 * remembered screen, last points and counters stay in the capturer, so a result depends on earlier
 * calls.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "platform/screen/app_kit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mervo {

namespace ps = platform::screen;
namespace pv = platform::video;

namespace {

struct SplitScreen {
  ps::CGDirectDisplayID id = 0;
  // Screen coordinates.
  ps::CGRect frame;
};

// Keeps the order of NSScreen::screens(): the first entry serves as the primary for the flips, and
// the first two form the pair for the crossing test. A screen without an integer number keeps id
// 0.
std::vector<SplitScreen> currentScreens() {
  std::vector<SplitScreen> out;
  for (const ps::NSScreen& screen : ps::NSScreen::screens()) {
    const nlohmann::json& number = screen.deviceDescription()[ps::kNSScreenNumber];
    SplitScreen s;
    if (number.is_number_unsigned() || number.is_number_integer()) s.id = number.get<ps::CGDirectDisplayID>();
    s.frame = screen.frame();
    out.push_back(s);
  }
  return out;
}

int truncated(ps::CGFloat value) { return static_cast<int>(value); }

// Only the first two screens take part, whatever the number of screens.
bool crossesFirstTwo(const std::vector<SplitScreen>& screens, const ps::CGRect& r) {
  if (screens.size() < 2) return false;
  const ps::CGRect& s0 = screens[0].frame;
  const ps::CGRect& s1 = screens[1].frame;
  const bool s1Right = truncated(s1.origin.x) == truncated(s0.size.width);
  // With the primary at x 0, a second screen at x -1280 that is 1280 wide ends exactly where the
  // primary begins.
  const bool s1Left = std::abs(truncated(s1.origin.x)) == truncated(s1.size.width);
  if (s1Right || s1Left) {
    const ps::CGRect& right = s1.origin.x > s0.origin.x ? s1 : s0;
    // Strict on both sides. With the edge at 1920, a window from 1520 to 1920 does not cross, one
    // from 1800 to 2200 does.
    return right.origin.x > r.origin.x && r.origin.x + r.size.width > right.origin.x;
  }
  // Pairs that do not touch side by side are treated as stacked. Y grows upward, so the larger
  // origin marks the shared edge.
  const ps::CGRect& upper = s0.origin.y > s1.origin.y ? s0 : s1;
  return upper.origin.y > r.origin.y && r.origin.y + r.size.height > upper.origin.y;
}

// W to F, both in screen coordinates.
void clipTo(ps::CGRect& w, const ps::CGRect& f) {
  const ps::CGFloat fx = f.origin.x, fy = f.origin.y, fw = f.size.width, fh = f.size.height;
  if (fx + fw > w.origin.x) {
    // Cutting the left side has to move the origin as well: x -200 and width 800 on a screen
    // starting at 0 become x 0 and width 600. Without horizontal overlap, x and width stay
    // untouched.
    if (fx > w.origin.x && w.origin.x + w.size.width > fx) {
      w.size.width -= fx - w.origin.x;
      w.origin.x = fx;
    }
    if (w.origin.x + w.size.width > fx + fw) w.size.width -= w.origin.x + w.size.width - (fx + fw);
  }
  if (fy + fh > w.origin.y) {
    if (fy > w.origin.y) {
      // A window wholly below this screen has no part on it: an empty
      // height, not a negative one.
      w.size.height = std::max<ps::CGFloat>(0, w.origin.y + w.size.height - fy);
      w.origin.y = fy;
    }
    if (w.origin.y + w.size.height > fy + fh) w.size.height = fy + fh - w.origin.y;
  }
}

// Which corner of W lies on F; the first success wins.
bool cornerOnScreen(const ps::CGRect& w, const ps::CGRect& f) {
  const ps::CGFloat x = w.origin.x, y = w.origin.y, wd = w.size.width, ht = w.size.height;
  const ps::CGFloat fx = f.origin.x, fy = f.origin.y, fw = f.size.width, fh = f.size.height;
  const bool left = fx <= x && x < fx + fw;
  // The end must lie strictly inside: on a screen from 0 to 1920, a right edge at 1919 passes and
  // one at 1920 fails.
  const bool right = fx <= x + wd - 1 && x + wd < fx + fw;
  const bool bottom = fy <= y && y < fy + fh;
  const bool top = fy <= y + ht - 1 && y + ht < fy + fh;
  return (left && bottom) || (right && bottom) || (left && top) || (right && top);
}

// All four edges are inclusive, so a point on the edge shared by two screens is on both.
bool pointOnScreen(const ps::CGPoint& p, const ps::CGRect& f) {
  return f.origin.x <= p.x && p.x <= f.origin.x + f.size.width && f.origin.y <= p.y &&
         p.y <= f.origin.y + f.size.height;
}

struct LumaCrop {
  size_t width = 0;
  size_t height = 0;
};

// The image's NV12 luma, cut down to multiples of 4, packed into `out`
// (grown when the crop does not fit). An image too small to convert is an
// empty crop.
LumaCrop copyLuma(const ps::CGImageRef& image, std::vector<uint8_t>& out) {
  LumaCrop crop;
  pv::PixelBufferRef buffer = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
  if (!buffer) return crop;
  if (buffer->lockBaseAddress(pv::kPixelBufferLock_ReadOnly) != pv::kCVReturnSuccess) return crop;
  crop.width = buffer->widthOfPlane(0) / 4 * 4;
  crop.height = buffer->heightOfPlane(0) / 4 * 4;
  if (crop.width * crop.height > out.size()) out.resize(crop.width * crop.height);
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  // Rows in the buffer may be padded. Packing them without the padding lets two images be compared
  // with one running index.
  const size_t stride = buffer->bytesPerRowOfPlane(0);
  for (size_t row = 0; row < crop.height; ++row)
    std::memcpy(out.data() + row * crop.width, base + row * stride, crop.width);
  buffer->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  return crop;
}

// The on-screen compare for `display` after W was clipped to it: whether
// the window's own pixels are what that screen shows there. False when an
// image could not be taken (the split then gives the zero rectangle).
bool blurredCompare(NqMacShareCGImageCapturer& capturer, ps::CGDirectDisplayID display,
                    const ps::CGRect& primaryFrame, const ps::CGRect& wholeWindow, ps::CGRect& w) {
  using C = NqMacShareCGImageCapturer;
  // Sized for a 3840 x 2160 crop; a larger crop grows them to fit.
  std::vector<uint8_t> windowLuma(C::kBlurredCompareBufferSize);
  std::vector<uint8_t> screenLuma(C::kBlurredCompareBufferSize);
  const ps::CGRect g = ps::flipRect(w, primaryFrame);

  // The window is drawn alone here, so whatever covers it is absent, while the screen image below
  // shows the cover. That difference is what the compare measures.
  ps::CGImageRef windowImage =
      ps::CGWindowListCreateImage(g, ps::kCGWindowListOptionIncludingWindow | ps::kCGWindowListExcludeDesktopElements,
                                  capturer.currentWinowId(), ps::kCGWindowImageBestResolution);
  if (!windowImage) {
    MERVO_LOG_ERROR("[Mac] [Share] CGImage ListCreateImage windows window image is null");
    return false;
  }
  const LumaCrop windowCrop = copyLuma(windowImage, windowLuma);
  windowImage.reset();

  ps::CGImageRef screenImage = ps::CGWindowListCreateImage(g, ps::kCGWindowListOptionOnScreenOnly,
                                                           ps::kCGNullWindowID, ps::kCGWindowImageBestResolution);
  if (!screenImage) {
    MERVO_LOG_ERROR("[Mac] [Share] CGImage ListCreateImage screenRectImage is null");
    return false;
  }
  const LumaCrop screenCrop = copyLuma(screenImage, screenLuma);
  screenImage.reset();

  // Stays 0 when the crops differ in size or are empty, which leads to the matching branch below.
  float ratio = 0;
  if (windowCrop.width != screenCrop.width || windowCrop.height != screenCrop.height) {
    MERVO_LOG_WARN("[Mac] [Share] blurred compare abnormal. window:%dx%d screenRect:%dx%d",
                   static_cast<int>(windowCrop.width), static_cast<int>(windowCrop.height),
                   static_cast<int>(screenCrop.width), static_cast<int>(screenCrop.height));
  } else if (const size_t count = windowCrop.width * windowCrop.height; count > 0) {
    size_t differing = 0;
    for (size_t i = 0; i < count; ++i) {
      if (std::abs(int{windowLuma[i]} - int{screenLuma[i]}) >= C::kBlurredPixelDifference) ++differing;
    }
    ratio = static_cast<float>(differing) / static_cast<float>(count);
  }
  // Counted only once both images were taken, so a failed grab uses up none of the limited
  // compares.
  capturer.setBlurred_detect_times(capturer.blurred_detect_times() + 1);

  if (ratio > C::kBlurredRatioThreshold) {
    MERVO_LOG_WARN("[Mac] [Share] blurred compare is large than threshold. the window may not on this screen");
    capturer.setScreenNumber(std::nullopt);
    // Undoes the clip, so that the next screen in the caller's loop is cut from the whole window
    // and not from the part on this one.
    w = wholeWindow;
  } else {
    capturer.setScreenNumber(display);
  }
  return true;
}

}  // namespace

bool NqMacShareCGImageCapturer::whetherCrossScreen(const ps::CGRect& rect) {
  return crossesFirstTwo(currentScreens(), rect);
}

ps::CGRect NqMacShareCGImageCapturer::getWindowSplitRect(const ps::CGRect& bounds) {
  const std::vector<SplitScreen> screens = currentScreens();
  // Without any screen there is nothing to take the window from.
  if (screens.empty()) return ps::CGRectZero;
  const ps::CGRect primary = screens.front().frame;

  // 1, 2.
  const ps::CGRect r0 = ps::flipRect(bounds, primary);
  ps::CGRect w = r0;
  const bool cross = crossesFirstTwo(screens, r0);
  const ps::CGPoint pointer = ps::NSEvent::mouseLocation();
  const ps::CGDirectDisplayID primaryId = screens.front().id;

  // 3. The user made another display the primary one.
  const std::optional<ps::CGDirectDisplayID> lastFirst = lastFirstDisplayID();
  if (lastFirst && *lastFirst != primaryId) {
    const std::optional<ps::CGDirectDisplayID> remembered = screenNumber();
    // If the old primary was remembered, the new one takes its place; anything else, even no
    // screen, becomes the old primary.
    setScreenNumber(remembered == lastFirst ? primaryId : *lastFirst);
    // Resets the baseline of the drag test, so the rearranged coordinates do not look like a
    // movement further down.
    setMouseLastPoint(pointer);
    setWindowLastPoint(bounds.origin);
    MERVO_LOG_WARN("[Mac] [Share] first display change from:%d to %d by user", static_cast<int>(*lastFirst),
                   static_cast<int>(primaryId));
  }
  setLastFirstDisplayID(primaryId);

  // 4.
  bool found = cross;
  bool noScreen = false;
  bool dragging = false;
  if (cross) {
    // This return comes before the last points are stored, so they keep their earlier values
    // during the skipped calls.
    if (ignoreBeginFrameCnt() <= kIgnoreBeginFrameMax) {
      setIgnoreBeginFrameCnt(ignoreBeginFrameCnt() + 1);
      return ps::CGRectZero;
    }
    const ps::CGPoint mouseLast = mouseLastPoint();
    const ps::CGPoint windowLast = windowLastPoint();
    // Pointer and window must both move a whole point on the same axis. Their y axes run in
    // opposite directions, which does not matter as only a nonzero difference counts.
    const bool movedX = truncated(pointer.x - mouseLast.x) != 0 && truncated(bounds.origin.x - windowLast.x) != 0;
    const bool movedY = truncated(pointer.y - mouseLast.y) != 0 && truncated(bounds.origin.y - windowLast.y) != 0;
    dragging = !bFirstFrame() && (movedX || movedY);
  }

  for (const SplitScreen& screen : screens) {
    const ps::CGRect& f = screen.frame;
    if (cross) {
      if (dragging) {
        if (!pointOnScreen(pointer, f)) continue;
        setScreenNumber(screen.id);
      }
      const std::optional<ps::CGDirectDisplayID> current = screenNumber();
      if (!current) {
        noScreen = true;
      } else if (*current != screen.id) {
        continue;
      }
      clipTo(w, f);
      // Once the compares are used up, W is still clipped to one screen after the other, without a
      // screen being chosen.
      if (noScreen && blurred_detect_times() <= kBlurredDetectMax) {
        if (!blurredCompare(*this, screen.id, primary, r0, w)) return ps::CGRectZero;
      }
    } else if (cornerOnScreen(w, f)) {
      found = true;
      setScreenNumber(screen.id);
      clipTo(w, f);
    }
  }

  // 5, 6.
  setMouseLastPoint(pointer);
  setWindowLastPoint(bounds.origin);
  // A crossing window counts as found from the start, so if the loop skipped all screens it comes
  // back whole.
  return found ? ps::flipRect(w, primary) : ps::CGRectZero;
}

}  // namespace mervo
