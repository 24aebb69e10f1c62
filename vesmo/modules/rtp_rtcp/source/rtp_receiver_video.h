#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_VIDEO_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_VIDEO_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_strategy.h"

namespace vesmo {

// The video half of the receiver: depacketizes each payload in the format of
// its codec (H.264 or generic) and hands it on with its frame type and video
// header.
class RTPReceiverVideo : public RTPReceiverStrategy {
 public:
  explicit RTPReceiverVideo(RtpData* data_callback);

  int32_t ParseRtpPacket(WebRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                         const uint8_t* payload, size_t payload_length, int64_t timestamp_ms,
                         bool is_first_packet) override;
  TelephoneEventHandler* GetTelephoneEventHandler() override { return nullptr; }
  bool ShouldReportCsrcChanges(uint8_t /*payload_type*/) const override { return true; }
  int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                  uint32_t frequency) override;
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int8_t payload_type,
                                    const char payload_name[kPayloadNameSize],
                                    const PayloadUnion& specific_payload) const override;

 private:
  std::atomic<bool> first_packet_received_{false};
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_VIDEO_H_
