#pragma once

#include <cstdint>

namespace mervo {

// How a video sink shows its stream.
struct MERVORenderParams {
  int32_t rotation;    // 0 none, 1 90, 2 180, 3 270 degrees; other values: none
  int32_t fillMode;    // 1 fit (letterboxed); other values fill (cropped to the view)
  int32_t mirrorType;  // 1 mirror horizontally; other values: no mirroring
  int32_t colorSpace;  // MERVOColorSpace
};

enum MERVOColorSpace {
  MERVOColorSpace_BT601_FULL = 0,
  MERVOColorSpace_BT601_LIMITED = 1,
  MERVOColorSpace_BT709_FULL = 2,
  MERVOColorSpace_BT709_LIMITED = 3,
};

}  // namespace mervo
