// The parsed RTP header record, and the record a receiver hands on with a
// depacketized payload.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"

namespace vesmo {

constexpr size_t kRtpCsrcSize = 15;

// What the header extension block of a packet said. Every value is valid
// only while its has-flag is set.
struct RTPHeaderExtension {
  // Back to the constructed state: all false, 0 and empty.
  void Reset();

  bool hasTransmissionTimeOffset = false;
  int32_t transmissionTimeOffset = 0;  // signed 24-bit, RTP timestamp units

  bool hasAbsoluteSendTime = false;
  uint32_t absoluteSendTime = 0;  // 24-bit, 6.18 fixed-point seconds

  bool hasTransportSequenceNumber = false;
  uint16_t transportSequenceNumber = 0;

  bool hasAudioLevel = false;
  bool voiceActivity = false;
  uint8_t audioLevel = 0;  // -dBov, 0..127

  bool hasVideoRotation = false;
  uint8_t videoRotation = 0;  // the orientation byte as received; see rtp_cvo.h

  // Earlier audio frames repeated in the two-byte form (IDs 240 to 254), in
  // packet order: each is the frame's level byte followed by its payload.
  bool hasRedAudio = false;
  std::vector<std::vector<uint8_t>> redAudioPayloads;

  bool hasRtpStreamId = false;
  uint8_t rtpStreamId = 0;

  bool hasRepairedRtpStreamId = false;
  uint8_t repairedRtpStreamId = 0;

  bool hasAlphaChannel = false;
  uint8_t alphaChannel = 0;

  // The record came from a packet that carried redundancy: rebuilt packets
  // keep it, the carrier has it cleared once unpacked.
  bool isRedRecovered = false;
};

struct RTPHeader {
  // Back to the constructed state, the frame tag included.
  void Reset();

  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[kRtpCsrcSize] = {};
  size_t paddingLength = 0;  // bytes at the end of the packet, the count byte included
  size_t headerLength = 0;   // fixed header, CSRCs and extension block
  int payload_type_frequency = 0;  // RTP clock of the payload type, set by the receiver
  RTPHeaderExtension extension;

  // Carried from the packet to its frame and on to the decoded picture; the
  // parser never writes it.
  uint64_t frameTag = 0;
};

struct RTPAudioHeader {
  uint8_t numEnergy = 0;  // entries of arrOfEnergy in use
  uint8_t arrOfEnergy[kRtpCsrcSize] = {};
  bool isCNG = false;  // comfort noise
  size_t channel = 1;
};

// Media-specific part of a received payload's record; the receiver of the
// stream's kind fills its own half.
struct RTPTypeHeader {
  RTPAudioHeader Audio;
  RTPVideoHeader Video;
};

struct WebRtcRTPHeader {
  RTPHeader header;
  FrameType frameType = kEmptyFrame;
  RTPTypeHeader type;
  int64_t ntp_time_ms = 0;  // capture time in the receiver's NTP clock, 0 when unknown
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_H_
