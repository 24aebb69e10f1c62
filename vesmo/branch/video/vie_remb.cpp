/*
 * Estimates arrive in OnReceiveBitrateChanged, which decides whether a REMB is due and hands it to
 * one registered module. The module lists, the time of the last slot and the last bitrate sent
 * share one lock. Modules are held as plain pointers, so each must be removed before it is
 * destroyed.
 */
#include "vesmo/branch/video/vie_remb.h"

#include <algorithm>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace vesmo {

namespace {

// Appending keeps the order of registration, so the first module registered stays at the front,
// where the sender is picked.
void AddOnce(std::list<RtpRtcp*>* modules, RtpRtcp* rtp_rtcp) {
  if (std::find(modules->begin(), modules->end(), rtp_rtcp) == modules->end()) modules->push_back(rtp_rtcp);
}

}  // namespace

// Starting the interval at creation makes the first REMB wait 200 ms as well.
VieRemb::VieRemb(Clock* clock) : clock_(clock), last_remb_time_(clock->TimeInMilliseconds()) {}

VieRemb::~VieRemb() = default;

void VieRemb::AddReceiveChannel(RtpRtcp* rtp_rtcp) {
  if (rtp_rtcp == nullptr) return;
  CritScope lock(&list_crit_);
  AddOnce(&receive_modules_, rtp_rtcp);
}

void VieRemb::RemoveReceiveChannel(RtpRtcp* rtp_rtcp) {
  CritScope lock(&list_crit_);
  receive_modules_.remove(rtp_rtcp);
}

void VieRemb::AddRembSender(RtpRtcp* rtp_rtcp) {
  if (rtp_rtcp == nullptr) return;
  CritScope lock(&list_crit_);
  AddOnce(&rtcp_sender_, rtp_rtcp);
}

void VieRemb::RemoveRembSender(RtpRtcp* rtp_rtcp) {
  CritScope lock(&list_crit_);
  rtcp_sender_.remove(rtp_rtcp);
}

bool VieRemb::InUse() const {
  CritScope lock(&list_crit_);
  return !receive_modules_.empty() || !rtcp_sender_.empty();
}

void VieRemb::OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) {
  // Under the lock, so a module removed from the lists is never called
  // again; the module's REMB operation calls nothing back.
  CritScope lock(&list_crit_);
  const int64_t now = clock_->TimeInMilliseconds();
  // A clear drop against the last REMB sent is due at once.
  const bool dropped = last_send_bitrate_ > 0 && static_cast<uint64_t>(bitrate_bps) * 100 <
                                                     static_cast<uint64_t>(kSendThresholdPercent) * last_send_bitrate_;
  if (!dropped && now - last_remb_time_ < kRembSendIntervalMs) return;
  // The slot is used up even when the next check sends nothing, so a plain estimate after that
  // waits a full interval.
  last_remb_time_ = now;
  if (ssrcs.empty() || receive_modules_.empty()) return;
  RtpRtcp* const sender = !rtcp_sender_.empty() ? rtcp_sender_.front() : receive_modules_.front();
  // Set on a real send only, so drops are measured against what the remote side was last told.
  last_send_bitrate_ = bitrate_bps;
  sender->SetREMBData(bitrate_bps, ssrcs);
}

}  // namespace vesmo
