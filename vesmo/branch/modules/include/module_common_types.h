// Records shared by the RTP modules and the video coding module.
#ifndef VESMO_BRANCH_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
#define VESMO_BRANCH_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/common_video/include/video_rotation.h"
#include "vesmo/modules/include/video_codec.h"

namespace vesmo {

// Where each NAL unit (or audio fragment) lies in an encoded payload. The
// four lists are kept the same length by Resize.
struct RTPFragmentationHeader {
  void Resize(size_t fragments) {
    fragmentationOffset.resize(fragments, 0);
    fragmentationLength.resize(fragments, 0);
    fragmentationTimeDiff.resize(fragments, 0);
    fragmentationPlType.resize(fragments, 0);
  }
  size_t size() const { return fragmentationOffset.size(); }

  std::vector<size_t> fragmentationOffset;    // byte offset of each fragment
  std::vector<size_t> fragmentationLength;    // byte length of each fragment
  std::vector<uint16_t> fragmentationTimeDiff;  // audio: timestamp difference to the first
  std::vector<uint8_t> fragmentationPlType;   // audio: payload type of each fragment
};

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;     // -1 when absent
  int16_t tl0PicIdx;     // -1 when absent
  uint8_t temporalIdx;
  bool layerSync;
  int keyIdx;            // -1 when absent
  int partitionId;
  bool beginningOfPartition;
};

struct RTPVideoHeaderVP9 {
  bool interPicPredicted;
  bool flexibleMode;
  int16_t pictureId;
  int16_t tl0PicIdx;
  uint8_t temporalIdx;
  uint8_t spatialIdx;
  bool temporalUpSwitch;
  bool interLayerPredicted;
  bool beginningOfFrame;
  bool endOfFrame;
};

enum H264PacketizationTypes : int32_t {
  kH264SingleNalu = 0,
  kH264StapA = 1,
  kH264FuA = 2,
};

struct RTPVideoHeaderH264 {
  uint8_t nalType;  // type of the first NAL unit in the packet
  H264PacketizationTypes packetizationType;
  H264PacketizationMode packetizationMode;
  // For a first packet, the header byte of the NAL unit its payload begins;
  // rebuilt from the FU indicator and header for a fragment, 0 otherwise.
  uint8_t nalHeaderByte;
};

// The largest member comes first, so a value-initialised union is all zero.
union RTPVideoTypeHeader {
  RTPVideoHeaderVP8 vp8;
  RTPVideoHeaderVP9 vp9;
  RTPVideoHeaderH264 h264;
};
static_assert(sizeof(RTPVideoTypeHeader) == sizeof(RTPVideoHeaderVP8));

struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  VideoRotation rotation = kVideoRotation_0;
  bool isFirstPacket = false;  // first packet of its frame
  uint8_t simulcastIdx = 0;
  VideoCodecType codec = kVideoCodecVP8;
  RTPVideoTypeHeader codecHeader{};
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
