// The video payload sender a video RTPSender owns: one encoded frame into RTP
// packets (H.264, RFC 6184 non-interleaved, or the generic format), each with
// the stream's RID byte, the last with the frame's rotation.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

class Clock;
class RTPSenderInterface;

class RTPSenderVideo {
 public:
  RTPSenderVideo(Clock* clock, RTPSenderInterface* rtp_sender);
  ~RTPSenderVideo();
  RTPSenderVideo(const RTPSenderVideo&) = delete;
  RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

  // The codec type a payload name is sent as: "VP8", "VP9", "H264" (any
  // case); every other name, "H265" included, generic.
  static VideoCodecType PayloadNameToCodecType(const char* payload_name);
  // The record the RTP sender keeps for a video payload type.
  static std::unique_ptr<RtpUtility::Payload> CreateVideoPayload(const char payload_name[kPayloadNameSize]);

  VideoCodecType CodecType() const;
  void SetCodecType(VideoCodecType type);

  // Key-frame packets go to the send path with high priority, others low.
  // 0, or -1 when the frame cannot be cut (no packetizer for the codec, a
  // packetizer failure) or a header cannot be built.
  int32_t SendVideo(VideoCodecType video_type, FrameType frame_type, int8_t payload_type,
                    uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                    size_t payload_size, const RTPFragmentationHeader* fragmentation,
                    const RTPVideoHeader* video_header);

  void SetVideoRID(uint8_t rid);
  uint8_t VideoRID() const;

  // FEC is never produced; the settings are only kept.
  void SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
  void GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const;

 private:
  Clock* const clock_;
  RTPSenderInterface* const rtp_sender_;

  CriticalSection crit_;
  VideoCodecType video_type_ = kVideoCodecGeneric;
  uint8_t rid_ = 0;
  bool fec_enabled_ = false;
  uint8_t payload_type_red_ = 255;
  uint8_t payload_type_fec_ = 255;
  bool first_frame_sent_ = false;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
