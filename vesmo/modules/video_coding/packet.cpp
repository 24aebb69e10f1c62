#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {

namespace {

VCMNaluCompleteness ByFirstAndMarker(bool first, bool marker) {
  if (first && marker) return kNaluComplete;
  if (first) return kNaluStart;
  if (marker) return kNaluEnd;
  return kNaluIncomplete;
}

}  // namespace

VCMPacket::VCMPacket() { Reset(); }

VCMPacket::VCMPacket(const uint8_t* ptr, size_t size, const WebRtcRTPHeader& rtpHeader)
    : payloadType(rtpHeader.header.payloadType),
      timestamp(rtpHeader.header.timestamp),
      ntp_time_ms_(rtpHeader.ntp_time_ms),
      seqNum(rtpHeader.header.sequenceNumber),
      dataPtr(ptr),
      sizeBytes(size),
      markerBit(rtpHeader.header.markerBit),
      frameType(rtpHeader.frameType),
      codec(kVideoCodecUnknown),
      isFirstPacket(rtpHeader.type.Video.isFirstPacket),
      completeNALU(kNaluComplete),
      insertStartCode(false),
      width(rtpHeader.type.Video.width),
      height(rtpHeader.type.Video.height),
      video_header(rtpHeader.type.Video),
      frameTag(rtpHeader.header.frameTag),
      nalHeaderByte(0) {
  CopyCodecSpecifics(rtpHeader.type.Video);
}

VCMPacket::VCMPacket(const uint8_t* ptr, size_t size, uint16_t seq, uint32_t ts, bool mBit)
    : payloadType(0),
      timestamp(ts),
      ntp_time_ms_(0),
      seqNum(seq),
      dataPtr(ptr),
      sizeBytes(size),
      markerBit(mBit),
      frameType(kVideoFrameDelta),
      codec(kVideoCodecUnknown),
      isFirstPacket(false),
      completeNALU(kNaluComplete),
      insertStartCode(false),
      width(0),
      height(0),
      video_header(),
      frameTag(0),
      nalHeaderByte(0) {}

void VCMPacket::Reset() {
  payloadType = 0;
  timestamp = 0;
  ntp_time_ms_ = 0;
  seqNum = 0;
  dataPtr = nullptr;
  sizeBytes = 0;
  markerBit = false;
  frameType = kEmptyFrame;
  codec = kVideoCodecUnknown;
  isFirstPacket = false;
  completeNALU = kNaluUnset;
  insertStartCode = false;
  width = 0;
  height = 0;
  video_header = RTPVideoHeader{};
  frameTag = 0;
  nalHeaderByte = 0;
}

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& videoHeader) {
  switch (videoHeader.codec) {
    case kVideoCodecVP8:
    case kVideoCodecVP9:
      completeNALU = ByFirstAndMarker(isFirstPacket, markerBit);
      codec = videoHeader.codec;
      return;
    case kVideoCodecH264:
      isFirstPacket = videoHeader.isFirstPacket;
      if (isFirstPacket) {
        insertStartCode = true;
        nalHeaderByte = videoHeader.codecHeader.h264.nalHeaderByte;
      }
      completeNALU = ByFirstAndMarker(isFirstPacket, markerBit);
      codec = kVideoCodecH264;
      return;
    default:
      // Generic and every other type: one complete unit of unknown codec.
      codec = kVideoCodecUnknown;
      return;
  }
}

}  // namespace vesmo
