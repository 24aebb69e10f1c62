// One received video RTP packet on its way from the video receiver into the
// jitter buffer, its frames and the NACK module.
#ifndef VESMO_MODULES_VIDEO_CODING_PACKET_H_
#define VESMO_MODULES_VIDEO_CODING_PACKET_H_

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"

namespace vesmo {

class VCMPacket {
 public:
  VCMPacket();
  // From a depacketized payload and its header record; the codec rules decide
  // codec, completeness, start code and NAL header byte.
  VCMPacket(const uint8_t* ptr, size_t size, const WebRtcRTPHeader& rtpHeader);
  // A delta packet of unknown codec, complete, without start code.
  VCMPacket(const uint8_t* ptr, size_t size, uint16_t seqNum, uint32_t timestamp, bool markerBit);

  void Reset();

  uint8_t payloadType;
  uint32_t timestamp;
  int64_t ntp_time_ms_;  // capture time in the receiver's NTP clock
  uint16_t seqNum;
  const uint8_t* dataPtr;  // not owned
  size_t sizeBytes;
  bool markerBit;

  FrameType frameType;
  VideoCodecType codec;

  bool isFirstPacket;                // first packet of its frame
  VCMNaluCompleteness completeNALU;  // how the payload relates to a NAL unit
  bool insertStartCode;              // a start code goes before the payload
  int width;
  int height;
  RTPVideoHeader video_header;

  // Carried unchanged from the header record to the frame.
  uint64_t frameTag;
  // H.264 first packet: the header byte of the NAL unit the payload begins
  // (non-zero for the first fragment of an FU-A), written behind the start
  // code; 0 otherwise.
  uint8_t nalHeaderByte;

 private:
  void CopyCodecSpecifics(const RTPVideoHeader& videoHeader);
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_PACKET_H_
