#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format_h264.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format_video_generic.h"

namespace vesmo {

std::unique_ptr<RtpPacketizer> RtpPacketizer::Create(VideoCodecType type, size_t max_payload_len,
                                                     FrameType frame_type) {
  switch (type) {
    case kVideoCodecH264:
      return std::make_unique<RtpPacketizerH264>(max_payload_len);
    case kVideoCodecGeneric:
      return std::make_unique<RtpPacketizerGeneric>(frame_type, max_payload_len);
    default:
      return nullptr;
  }
}

std::unique_ptr<RtpDepacketizer> RtpDepacketizer::Create(VideoCodecType type) {
  switch (type) {
    case kVideoCodecH264:
      return std::make_unique<RtpDepacketizerH264>();
    case kVideoCodecGeneric:
      return std::make_unique<RtpDepacketizerGeneric>();
    default:
      return nullptr;
  }
}

}  // namespace vesmo
