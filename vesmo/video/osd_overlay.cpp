#include "vesmo/video/osd_overlay.h"

#include <cmath>

namespace vesmo {

namespace {
// Far enough outside any frame to draw nothing, small enough that offset
// plus extent cannot overflow.
constexpr double kFarOutside = static_cast<double>(int64_t{1} << 40);
}  // namespace

int64_t OSDOverlay::Offset(float position, int64_t frame_extent, int64_t overlay_extent) {
  if (!std::isfinite(position) || position == 0.0f) return 0;
  if (position == 1.0f) return frame_extent - overlay_extent;
  if (position == kCentered) return (frame_extent - overlay_extent) / 2;
  double offset = std::floor(static_cast<double>(position) * static_cast<double>(frame_extent));
  if (offset > kFarOutside) offset = kFarOutside;
  if (offset < -kFarOutside) offset = -kFarOutside;
  return static_cast<int64_t>(offset);
}

}  // namespace vesmo
