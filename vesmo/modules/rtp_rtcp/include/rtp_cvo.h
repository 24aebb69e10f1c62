// The coordination-of-video-orientation byte of the video-orientation
// extension.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_CVO_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_CVO_H_

#include <cstdint>

#include "vesmo/branch/common_video/include/video_rotation.h"

namespace vesmo {

// Only the plain rotation values count: a byte with the camera or flip bits
// set is shown unrotated.
constexpr VideoRotation ConvertCVOByteToVideoRotation(uint8_t cvo_byte) {
  switch (cvo_byte) {
    case 1:
      return kVideoRotation_90;
    case 2:
      return kVideoRotation_180;
    case 3:
      return kVideoRotation_270;
    default:
      return kVideoRotation_0;
  }
}

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_CVO_H_
