// One encoded picture on its way from an encoder to packetisation, or from
// the jitter buffer to a decoder.
#ifndef VESMO_MODULES_INCLUDE_ENCODED_IMAGE_H_
#define VESMO_MODULES_INCLUDE_ENCODED_IMAGE_H_

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/common_video/include/video_rotation.h"
#include "vesmo/branch/modules/include/frame_type.h"

namespace vesmo {

struct EncodedImage {
  EncodedImage() = default;
  EncodedImage(uint8_t* buffer, size_t length, size_t size) : buffer(buffer), length(length), size(size) {}

  uint32_t encodedWidth = 0;
  uint32_t encodedHeight = 0;
  uint32_t timestamp = 0;      // RTP, 90 kHz
  int64_t ntpTimeMs = 0;
  int64_t captureTimeMs = 0;
  FrameType frameType = kVideoFrameDelta;
  uint8_t* buffer = nullptr;   // not owned
  size_t length = 0;           // bytes in use
  size_t size = 0;             // bytes allocated
  VideoRotation rotation = kVideoRotation_0;
  bool completeFrame = false;
  int qp = -1;                 // -1 when unknown

  // Carried unchanged from the received packets' header records to the
  // decoded picture; nothing in the engine reads it.
  uint64_t frameTag = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_INCLUDE_ENCODED_IMAGE_H_
