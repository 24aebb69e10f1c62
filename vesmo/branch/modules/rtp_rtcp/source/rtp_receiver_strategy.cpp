/*
 * Supplies the defaults that a media-specific receiver may keep, and guards the last payload
 * description with a lock, so that a reader gets a copy that is never half written.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_strategy.h"

namespace vesmo {

RTPReceiverStrategy::RTPReceiverStrategy(RtpData* data_callback) : data_callback_(data_callback) {}

void RTPReceiverStrategy::CheckPayloadChanged(int8_t /*payload_type*/, PayloadUnion* /*specific_payload*/,
                                              bool* should_discard_changes) {
  *should_discard_changes = false;
}

// -1 means there are no energy levels; the array stays untouched.
int32_t RTPReceiverStrategy::Energy(uint8_t /*array_of_energy*/[kRtpCsrcSize]) const { return -1; }

void RTPReceiverStrategy::GetLastMediaSpecificPayload(PayloadUnion* payload) const {
  CritScope cs(&crit_);
  *payload = last_payload_;
}

void RTPReceiverStrategy::SetLastMediaSpecificPayload(const PayloadUnion& payload) {
  CritScope cs(&crit_);
  last_payload_ = payload;
}

}  // namespace vesmo
