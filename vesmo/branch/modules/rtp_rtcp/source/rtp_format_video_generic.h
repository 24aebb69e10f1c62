#pragma once

// The generic video format: one header byte before a run of the frame's
// bytes. It carries every codec without a format of its own (H.265 among
// them) and I420.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

namespace vesmo {

namespace RtpFormatVideoGeneric {
constexpr uint8_t kKeyFrameBit = 0x01;
constexpr uint8_t kFirstPacketBit = 0x02;
constexpr size_t kGenericHeaderLength = 1;
}  // namespace RtpFormatVideoGeneric

// Cuts the frame into runs of near-equal size, each behind its header byte.
class RtpPacketizerGeneric : public RtpPacketizer {
 public:
  RtpPacketizerGeneric(FrameType frame_type, size_t max_payload_len);

  // The fragmentation is not used.
  void SetPayloadData(const uint8_t* payload, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;

 private:
  const uint8_t frame_header_bits_;
  const size_t max_payload_len_;
  const uint8_t* payload_ = nullptr;
  size_t payload_left_ = 0;
  size_t packets_left_ = 0;
  bool first_ = true;
};

class RtpDepacketizerGeneric : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) override;
};

}  // namespace vesmo
