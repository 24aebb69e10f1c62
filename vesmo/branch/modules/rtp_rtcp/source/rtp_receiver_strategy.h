// The media-specific half of an RTP receiver: it reads the payload of its
// kind and hands it to the channel.
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_STRATEGY_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_STRATEGY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

class RTPReceiverStrategy {
 public:
  static std::unique_ptr<RTPReceiverStrategy> CreateVideoStrategy(RtpData* data_callback);
  static std::unique_ptr<RTPReceiverStrategy> CreateAudioStrategy(RtpData* data_callback);

  virtual ~RTPReceiverStrategy() = default;
  RTPReceiverStrategy(const RTPReceiverStrategy&) = delete;
  RTPReceiverStrategy& operator=(const RTPReceiverStrategy&) = delete;

  // Reads one payload (padding included in payload_length) and hands it to
  // the data callback; 0 on success, negative on failure. is_red: the
  // packet is RED and specific_payload is that of its first block.
  virtual int32_t ParseRtpPacket(WebRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                                 const uint8_t* payload, size_t payload_length, int64_t timestamp_ms,
                                 bool is_first_packet) = 0;

  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;

  // Whether a packet of this payload type reports CSRC changes.
  virtual bool ShouldReportCsrcChanges(uint8_t payload_type) const = 0;

  // Learns of a newly registered payload type; 0, or -1 to refuse it.
  virtual int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                          uint32_t frequency) = 0;

  // Asks the feedback callback for a decoder; -1 when it fails.
  virtual int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int8_t payload_type,
                                            const char payload_name[kPayloadNameSize],
                                            const PayloadUnion& specific_payload) const = 0;

  // A packet of another payload type than the last one: payload types that
  // must not change the decoder (comfort noise, telephone events) set
  // *should_discard_changes.
  virtual void CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                                   bool* should_discard_changes);

  virtual int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const;

  void GetLastMediaSpecificPayload(PayloadUnion* payload) const;
  void SetLastMediaSpecificPayload(const PayloadUnion& payload);

 protected:
  explicit RTPReceiverStrategy(RtpData* data_callback);

  RtpData* const data_callback_;

 private:
  CriticalSection crit_;
  PayloadUnion last_payload_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_STRATEGY_H_
