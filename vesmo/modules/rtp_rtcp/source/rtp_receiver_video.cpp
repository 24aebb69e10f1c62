/*
 * Turns the payload of one video RTP packet into depacketized bytes plus header data and hands
 * both to data_callback_. ParseRtpPacket drops the padding, picks a depacketizer by the codec in
 * the payload specifics and writes the parsed frame type and video header into the caller's
 * rtp_header before the callback runs. A packet with nothing but padding skips the depacketizer
 * and goes on as a null payload.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_receiver_video.h"

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_cvo.h"

namespace vesmo {

std::unique_ptr<RTPReceiverStrategy> RTPReceiverStrategy::CreateVideoStrategy(RtpData* data_callback) {
  return std::make_unique<RTPReceiverVideo>(data_callback);
}

RTPReceiverVideo::RTPReceiverVideo(RtpData* data_callback) : RTPReceiverStrategy(data_callback) {}

int32_t RTPReceiverVideo::OnNewPayloadTypeCreated(const char /*payload_name*/[kPayloadNameSize],
                                                  int8_t /*payload_type*/, uint32_t /*frequency*/) {
  return 0;
}

int32_t RTPReceiverVideo::InvokeOnInitializeDecoder(RtpFeedback* callback, int8_t payload_type,
                                                    const char payload_name[kPayloadNameSize],
                                                    const PayloadUnion& /*specific_payload*/) const {
  // Only -1 counts as a failure here; any other result is reported as 0.
  if (callback->OnInitializeDecoder(payload_type, payload_name, kVideoPayloadTypeFrequency, 1, 0) == -1) {
    RTC_LOG(LS_ERROR) << "Failed to create decoder for payload type: " << payload_name << "/"
                      << static_cast<int>(payload_type);
    return -1;
  }
  return 0;
}

int32_t RTPReceiverVideo::ParseRtpPacket(WebRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload,
                                         bool /*is_red*/, const uint8_t* payload, size_t payload_length,
                                         int64_t /*timestamp_ms*/, bool is_first_packet) {
  rtp_header->type.Video.codec = specific_payload.Video.videoCodecType;

  const size_t padding = rtp_header->header.paddingLength;
  // The padding is counted inside payload_length: 4 bytes with 2 of padding leave 2. Padding
  // longer than the payload gives 0 instead of wrapping the unsigned subtraction.
  const size_t payload_data_length = payload_length > padding ? payload_length - padding : 0;
  if (payload == nullptr || payload_data_length == 0) {
    RTC_LOG(LS_INFO) << "RTPReceiverVideo::ParseRtpPacket - receive packet with all padding, sequm:"
                     << rtp_header->header.sequenceNumber;
    return data_callback_->OnReceivedPayloadData(nullptr, 0, rtp_header) == 0 ? 0 : -1;
  }

  // The exchange lets just one caller see false, so the line is logged once per receiver.
  // Padding-only packets have already returned and do not count.
  if (!first_packet_received_.exchange(true)) RTC_LOG(LS_INFO) << "Received first video RTP packet";

  std::unique_ptr<RtpDepacketizer> depacketizer = RtpDepacketizer::Create(rtp_header->type.Video.codec);
  if (!depacketizer) {
    RTC_LOG(LS_ERROR) << "Failed to create depacketizer.";
    return -1;
  }

  rtp_header->type.Video.isFirstPacket = is_first_packet;
  RtpDepacketizer::ParsedPayload parsed_payload;
  if (!depacketizer->Parse(&parsed_payload, payload, payload_data_length)) {
    RTC_LOG(LS_WARNING) << "RTPReceiverVideo::ParseRtpPacket Error";
    return -1;
  }

  rtp_header->frameType = parsed_payload.frame_type;
  // This replaces the whole struct, codec included: H.265 parsed in the generic format leaves here
  // as generic. The rotation must be written afterwards or it would be lost.
  rtp_header->type.Video = parsed_payload.video_header;
  rtp_header->type.Video.rotation = rtp_header->header.extension.hasVideoRotation
                                        ? ConvertCVOByteToVideoRotation(rtp_header->header.extension.videoRotation)
                                        : kVideoRotation_0;

  return data_callback_->OnReceivedPayloadData(parsed_payload.payload, parsed_payload.payload_length, rtp_header) == 0
             ? 0
             : -1;
}

}  // namespace vesmo
