#include "vesmo/modules/rtp_rtcp/source/rtp_sender_video.h"

#include <cstring>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/trace_event.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_packet_history.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {

RTPSenderVideo::RTPSenderVideo(Clock* clock, RTPSenderInterface* rtp_sender)
    : clock_(clock), rtp_sender_(rtp_sender) {}

RTPSenderVideo::~RTPSenderVideo() = default;

VideoCodecType RTPSenderVideo::PayloadNameToCodecType(const char* payload_name) {
  if (RtpUtility::StringCompare(payload_name, "VP8", 4)) return kVideoCodecVP8;
  if (RtpUtility::StringCompare(payload_name, "VP9", 4)) return kVideoCodecVP9;
  if (RtpUtility::StringCompare(payload_name, "H264", 5)) return kVideoCodecH264;
  return kVideoCodecGeneric;
}

std::unique_ptr<RtpUtility::Payload> RTPSenderVideo::CreateVideoPayload(const char payload_name[kPayloadNameSize]) {
  auto payload = std::make_unique<RtpUtility::Payload>();
  std::strncpy(payload->name, payload_name, kPayloadNameSize - 1);
  payload->audio = false;
  payload->typeSpecific.Video.videoCodecType = PayloadNameToCodecType(payload_name);
  return payload;
}

VideoCodecType RTPSenderVideo::CodecType() const {
  CritScope lock(&crit_);
  return video_type_;
}

void RTPSenderVideo::SetCodecType(VideoCodecType type) {
  CritScope lock(&crit_);
  video_type_ = type;
}

void RTPSenderVideo::SetVideoRID(uint8_t rid) {
  CritScope lock(&crit_);
  rid_ = rid;
}

uint8_t RTPSenderVideo::VideoRID() const {
  CritScope lock(&crit_);
  return rid_;
}

void RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  CritScope lock(&crit_);
  fec_enabled_ = enable;
  payload_type_red_ = payload_type_red;
  payload_type_fec_ = payload_type_fec;
}

void RTPSenderVideo::GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const {
  CritScope lock(&crit_);
  *enable = fec_enabled_;
  *payload_type_red = payload_type_red_;
  *payload_type_fec = payload_type_fec_;
}

int32_t RTPSenderVideo::SendVideo(VideoCodecType video_type, FrameType frame_type, int8_t payload_type,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                                  size_t payload_size, const RTPFragmentationHeader* fragmentation,
                                  const RTPVideoHeader* video_header) {
  if (payload_size == 0 || payload_data == nullptr) return -1;
  const RtpPacketSender::Priority priority =
      frame_type == kVideoFrameKey ? RtpPacketSender::kHighPriority : RtpPacketSender::kLowPriority;
  const size_t rtp_header_length = rtp_sender_->RtpHeaderLength();
  const size_t max_data_payload_length = rtp_sender_->MaxDataPayloadLength();
  // H.264 keeps its own format; every other codec travels generic.
  const VideoCodecType packetization = video_type == kVideoCodecH264 ? kVideoCodecH264
                                       : (video_type == kVideoCodecVP8 || video_type == kVideoCodecVP9)
                                           ? video_type
                                           : kVideoCodecGeneric;
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::Create(packetization, max_data_payload_length, frame_type);
  if (!packetizer || rtp_header_length + max_data_payload_length > RTPPacketHistory::kMaxPacketLength) {
    RTC_LOG(LS_ERROR) << "RTPSenderVideo::SendVideo - no packetizer for codec type " << video_type;
    return -1;
  }
  packetizer->SetPayloadData(payload_data, payload_size, fragmentation);

  const uint8_t rid = VideoRID();
  bool first_frame;
  {
    CritScope lock(&crit_);
    first_frame = !first_frame_sent_;
    first_frame_sent_ = true;
  }
  bool first = true;
  bool last = false;
  while (!last) {
    uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
    size_t payload_bytes = 0;
    if (!packetizer->NextPacket(buffer + rtp_header_length, &payload_bytes, &last)) {
      RTC_LOG(LS_ERROR) << "RTPSenderVideo::SendVideo - NextPacket is error";
      return -1;
    }
    const int32_t header_length = rtp_sender_->BuildRtpHeader(buffer, payload_type, last, capture_timestamp,
                                                              capture_time_ms, payload_bytes);
    // The payload already sits behind the header length asked for above.
    if (header_length != static_cast<int32_t>(rtp_header_length)) {
      RTC_LOG(LS_ERROR) << "RTPSenderVideo::SendVideo - header length changed to " << header_length;
      return -1;
    }
    const size_t packet_length = rtp_header_length + payload_bytes;
    RTPHeader rtp_header;
    RtpUtility::RtpHeaderParser(buffer, packet_length).Parse(&rtp_header);
    // The orientation travels on the frame's last packet, the one a
    // receiver completes the frame with.
    if (last && video_header) {
      rtp_sender_->UpdateVideoRotation(buffer, packet_length, rtp_header, video_header->rotation);
    }
    rtp_sender_->UpdateVideoRid(buffer, packet_length, rtp_header, rid);

    if (rtp_sender_->SendToNetwork(buffer, payload_bytes, rtp_header_length, capture_time_ms, kAllowRetransmission,
                                   priority) != 0) {
      RTC_LOG(LS_WARNING) << "Failed to send video packet " << rtp_header.sequenceNumber;
    }
    if (first_frame) {
      if (first) {
        RTC_LOG(LS_INFO) << "First video frame: its first packet is handed to the send path";
      }
      if (last) {
        RTC_LOG(LS_INFO) << "First video frame: its last packet is handed to the send path";
      }
    }
    first = false;
  }
  TRACE_EVENT_ASYNC_STEP1("webrtc", "Video", capture_time_ms, "Send", "type", frame_type);
  return 0;
}

}  // namespace vesmo
