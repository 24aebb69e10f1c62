#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format_video_generic.h"

#include <cstring>

namespace vesmo {

using RtpFormatVideoGeneric::kFirstPacketBit;
using RtpFormatVideoGeneric::kGenericHeaderLength;
using RtpFormatVideoGeneric::kKeyFrameBit;

RtpPacketizerGeneric::RtpPacketizerGeneric(FrameType frame_type, size_t max_payload_len)
    : frame_header_bits_(frame_type == kVideoFrameKey ? kKeyFrameBit : 0), max_payload_len_(max_payload_len) {}

void RtpPacketizerGeneric::SetPayloadData(const uint8_t* payload, size_t payload_size,
                                          const RTPFragmentationHeader* /*fragmentation*/) {
  payload_ = payload;
  payload_left_ = payload_size;
  first_ = true;
  packets_left_ = 0;
  if (max_payload_len_ <= kGenericHeaderLength || payload_size == 0) return;
  const size_t room = max_payload_len_ - kGenericHeaderLength;
  packets_left_ = (payload_size + room - 1) / room;
}

bool RtpPacketizerGeneric::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  if (packets_left_ == 0) return false;
  // Spreading what is left over the packets left keeps the sizes within one
  // byte of each other.
  const size_t length = (payload_left_ + packets_left_ - 1) / packets_left_;
  buffer[0] = frame_header_bits_ | (first_ ? kFirstPacketBit : 0);
  std::memcpy(buffer + kGenericHeaderLength, payload_, length);
  payload_ += length;
  payload_left_ -= length;
  --packets_left_;
  first_ = false;
  *bytes_to_send = kGenericHeaderLength + length;
  *last_packet = packets_left_ == 0;
  return true;
}

bool RtpDepacketizerGeneric::Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                   size_t payload_data_length) {
  if (payload_data_length < kGenericHeaderLength) return false;
  const uint8_t header = payload_data[0];
  parsed_payload->frame_type = (header & kKeyFrameBit) ? kVideoFrameKey : kVideoFrameDelta;
  parsed_payload->video_header = RTPVideoHeader{};
  parsed_payload->video_header.isFirstPacket = (header & kFirstPacketBit) != 0;
  parsed_payload->video_header.codec = kVideoCodecGeneric;
  parsed_payload->payload = payload_data + kGenericHeaderLength;
  parsed_payload->payload_length = payload_data_length - kGenericHeaderLength;
  return true;
}

}  // namespace vesmo
