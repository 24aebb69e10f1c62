#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_AUDIO_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_AUDIO_H_

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

// The audio half of the receiver: telephone events (RFC 4733) go to the
// decoder while forwarding is on and are dropped otherwise, comfort noise is
// marked as such, a RED packet of a single block is handed on as that block.
class RTPReceiverAudio : public RTPReceiverStrategy, public TelephoneEventHandler {
 public:
  explicit RTPReceiverAudio(RtpData* data_callback);

  // TelephoneEventHandler.
  void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) override;
  bool TelephoneEventForwardToDecoder() const override;
  bool TelephoneEventPayloadType(int8_t payload_type) const override;

  // Whether the payload type is one of the registered comfort-noise types.
  bool CNGPayloadType(int8_t payload_type) const;

  // RTPReceiverStrategy.
  int32_t ParseRtpPacket(WebRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                         const uint8_t* payload, size_t payload_length, int64_t timestamp_ms,
                         bool is_first_packet) override;
  TelephoneEventHandler* GetTelephoneEventHandler() override { return this; }
  bool ShouldReportCsrcChanges(uint8_t payload_type) const override;
  int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                  uint32_t frequency) override;
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int8_t payload_type,
                                    const char payload_name[kPayloadNameSize],
                                    const PayloadUnion& specific_payload) const override;
  void CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                           bool* should_discard_changes) override;
  int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override;

 private:
  int32_t ParseAudioCodecSpecific(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                  size_t payload_length, const AudioPayload& audio_specific, bool is_red);

  CriticalSection crit_sect_;
  bool telephone_event_forward_to_decoder_ = false;
  int8_t telephone_event_payload_type_ = -1;
  // Comfort noise at 8, 16, 32 and 48 kHz.
  int8_t cng_nb_payload_type_ = -1;
  int8_t cng_wb_payload_type_ = -1;
  int8_t cng_swb_payload_type_ = -1;
  int8_t cng_fb_payload_type_ = -1;
  uint8_t num_energy_ = 0;
  uint8_t current_remote_energy_[kRtpCsrcSize] = {};
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_AUDIO_H_
