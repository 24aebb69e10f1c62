// What an encoder tells packetisation, and a decoder is told, about one
// frame beyond its bytes.
#ifndef VESMO_BRANCH_MODULES_INCLUDE_CODEC_FRAME_INFO_H_
#define VESMO_BRANCH_MODULES_INCLUDE_CODEC_FRAME_INFO_H_

#include <cstdint>

#include "vesmo/modules/include/video_codec.h"

namespace vesmo {

struct CodecSpecificInfoVP8 {
  int16_t pictureId;  // -1 when absent
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int tl0PicIdx;      // -1 when absent
  int8_t keyIdx;      // -1 when absent
};

struct CodecSpecificInfoVP9 {
  int16_t pictureId;
  bool interPicPredicted;
  bool flexibleMode;
  uint8_t temporalIdx;
  uint8_t spatialIdx;
  bool temporalUpSwitch;
  bool interLayerPredicted;
  int tl0PicIdx;
};

struct CodecSpecificInfoGeneric {
  uint8_t simulcastIdx;
};

struct CodecSpecificInfoH264 {
  H264PacketizationMode packetizationMode;
  uint8_t simulcastIdx;
};

// The largest member comes first, so a value-initialised union is all zero.
union CodecSpecificInfoUnion {
  CodecSpecificInfoVP8 vp8;
  CodecSpecificInfoVP9 vp9;
  CodecSpecificInfoGeneric generic;
  CodecSpecificInfoH264 h264;
};
static_assert(sizeof(CodecSpecificInfoUnion) == sizeof(CodecSpecificInfoVP8));

struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  const char* codecName = nullptr;  // static text of the implementation, may be null
  CodecSpecificInfoUnion codecSpecific{};
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_INCLUDE_CODEC_FRAME_INFO_H_
