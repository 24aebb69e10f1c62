#pragma once

#include <cstdint>

namespace mervo {

// How a render sink shows its stream: rotation in quarter turns (0..3),
// fillMode 1 fit (letterboxed) else fill (cropped), mirrorType 1 mirrored.
struct MERVORenderParams {
  int32_t rotation;
  int32_t fillMode;
  int32_t mirrorType;
  int32_t colorSpace;
};

enum MERVOColorSpace {
  MERVOColorSpace_BT601_FULL = 0,
  MERVOColorSpace_BT601_LIMITED = 1,
  MERVOColorSpace_BT709_FULL = 2,
  MERVOColorSpace_BT709_LIMITED = 3,
};

}  // namespace mervo
