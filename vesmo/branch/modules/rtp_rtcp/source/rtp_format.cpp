#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

namespace vesmo {
namespace {

// The generic format alone: one header byte (key frame 0x01, first packet
// 0x02) before the frame's bytes.
class GenericDepacketizer : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) override {
    if (payload_data_length < 1) return false;
    parsed_payload->frame_type = (payload_data[0] & 0x01) ? kVideoFrameKey : kVideoFrameDelta;
    parsed_payload->video_header = RTPVideoHeader{};
    parsed_payload->video_header.isFirstPacket = (payload_data[0] & 0x02) != 0;
    parsed_payload->video_header.codec = kVideoCodecGeneric;
    parsed_payload->payload = payload_data + 1;
    parsed_payload->payload_length = payload_data_length - 1;
    return true;
  }
};

}  // namespace

std::unique_ptr<RtpDepacketizer> RtpDepacketizer::Create(VideoCodecType type) {
  if (type == kVideoCodecGeneric) return std::make_unique<GenericDepacketizer>();
  return nullptr;
}

}  // namespace vesmo
