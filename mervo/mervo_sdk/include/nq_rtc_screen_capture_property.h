#pragma once

#include <cstdint>

namespace mervo {

// Options of one screen or window share, given with the selection of what is
// shared.
struct MERVOScreenCaptureProperty {
  // The cursor is captured.
  bool enableCaptureMouse = true;
  // A highlight border is drawn around what is shared.
  bool enableHighLight = true;
  // Allows the faster capture method where the system has it.
  bool enableHighPerformance = false;
  // Border colour 0xRRGGBB; 0 picks the default green.
  int32_t highLightColor = 0;
  // Border width in points; outside 5..50 the default of 5 is used.
  int32_t highLightWidth = 0;
  bool enableCaptureChildWindow = false;
  bool enablesendborder = false;
};

}  // namespace mervo
