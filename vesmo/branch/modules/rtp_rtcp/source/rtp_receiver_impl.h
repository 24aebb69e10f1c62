#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_IMPL_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

// The receiver core. Its lock guards the stream state only: the
// media-specific receiver and the callbacks are called without it.
class RtpReceiverImpl : public RtpReceiver {
 public:
  // Callbacks and registry are not owned; none may be null.
  RtpReceiverImpl(Clock* clock, RtpFeedback* incoming_messages_callback, RTPPayloadRegistry* rtp_payload_registry,
                  std::unique_ptr<RTPReceiverStrategy> rtp_media_receiver);
  ~RtpReceiverImpl() override;

  TelephoneEventHandler* GetTelephoneEventHandler() override;

  int32_t RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                                 size_t channels, uint32_t rate) override;
  int32_t DeRegisterReceivePayload(int8_t payload_type) override;

  bool IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, size_t payload_length,
                         PayloadUnion payload_specific, bool in_order) override;

  bool Timestamp(uint32_t* timestamp) const override;
  bool LastReceivedTimeMs(int64_t* receive_time_ms) const override;
  uint32_t SSRC() const override;
  int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const override;
  int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override;

 private:
  // One packet without redundancy in its header.
  bool ProcessRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, size_t payload_length,
                        PayloadUnion payload_specific, bool in_order);
  bool HaveReceivedFrame() const;
  void CheckSSRCChanged(const RTPHeader& rtp_header);
  void CheckCSRC(const WebRtcRTPHeader& rtp_header);
  // 0 when the payload type (of the first block, for RED) is known; -1
  // otherwise or when the decoder for a new one could not be made.
  int32_t CheckPayloadChanged(const RTPHeader& rtp_header, int8_t first_payload_byte, bool* is_red,
                              PayloadUnion* payload_specific);

  Clock* const clock_;
  RTPPayloadRegistry* const rtp_payload_registry_;
  const std::unique_ptr<RTPReceiverStrategy> rtp_media_receiver_;
  RtpFeedback* const cb_rtp_feedback_;

  CriticalSection critical_section_rtp_receiver_;
  int64_t last_receive_time_ = 0;
  size_t last_received_payload_length_ = 0;
  uint32_t ssrc_ = 0;
  uint8_t num_csrcs_ = 0;
  uint32_t current_remote_csrc_[kRtpCsrcSize] = {};
  uint32_t last_received_timestamp_ = 0;
  int64_t last_received_frame_time_ms_ = -1;  // -1: no frame yet
  uint16_t last_received_sequence_number_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_IMPL_H_
