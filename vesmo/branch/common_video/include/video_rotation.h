#ifndef VESMO_BRANCH_COMMON_VIDEO_INCLUDE_VIDEO_ROTATION_H_
#define VESMO_BRANCH_COMMON_VIDEO_INCLUDE_VIDEO_ROTATION_H_

namespace vesmo {

// Clockwise rotation a picture needs before it is shown, in degrees.
enum VideoRotation {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270,
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_COMMON_VIDEO_INCLUDE_VIDEO_ROTATION_H_
