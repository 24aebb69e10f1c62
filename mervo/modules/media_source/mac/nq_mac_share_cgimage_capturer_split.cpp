#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"

#include "platform/screen/app_kit.h"

#include <vector>

namespace mervo {

namespace ps = platform::screen;

// Interim: the window's part on the primary screen.
ps::CGRect NqMacShareCGImageCapturer::getWindowSplitRect(const ps::CGRect& bounds) {
  const std::vector<ps::NSScreen> screens = ps::NSScreen::screens();
  if (screens.empty()) return ps::CGRectZero;
  const ps::CGRect primary = screens.front().frame();
  const ps::CGRect clipped =
      ps::CGRectIntersection(bounds, ps::CGRectMake(0, 0, primary.size.width, primary.size.height));
  if (ps::CGRectIsNull(clipped) || ps::CGRectIsEmpty(clipped)) return ps::CGRectZero;
  const auto& number = screens.front().deviceDescription()[ps::kNSScreenNumber];
  if (number.is_number_unsigned()) setScreenNumber(number.get<ps::CGDirectDisplayID>());
  return clipped;
}

bool NqMacShareCGImageCapturer::whetherCrossScreen(const ps::CGRect& /*rect*/) { return false; }

}  // namespace mervo
