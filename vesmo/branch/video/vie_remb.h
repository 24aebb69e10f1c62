// Sends the receive-side estimate to the remote senders as REMB, through the
// first REMB sender module (or, without one, the first receive module): at
// most every 200 ms, but at once when the estimate falls below 97 % of the
// last one sent.
#ifndef VESMO_BRANCH_VIDEO_VIE_REMB_H_
#define VESMO_BRANCH_VIDEO_VIE_REMB_H_

#include <cstdint>
#include <list>
#include <vector>

#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class Clock;
class RtpRtcp;

class VieRemb : public RemoteBitrateObserver {
 public:
  static constexpr int64_t kRembSendIntervalMs = 200;
  // A drop below this share of the last REMB goes out at once.
  static constexpr int kSendThresholdPercent = 97;

  explicit VieRemb(Clock* clock);
  ~VieRemb() override;
  VieRemb(const VieRemb&) = delete;
  VieRemb& operator=(const VieRemb&) = delete;

  // Modules whose received streams the estimate is about. Adding one twice
  // or removing an absent one changes nothing.
  void AddReceiveChannel(RtpRtcp* rtp_rtcp);
  void RemoveReceiveChannel(RtpRtcp* rtp_rtcp);
  // Modules that carry the REMB, preferred over the receive modules.
  void AddRembSender(RtpRtcp* rtp_rtcp);
  void RemoveRembSender(RtpRtcp* rtp_rtcp);
  // A module of either list is registered.
  bool InUse() const;

  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;

 private:
  Clock* const clock_;
  CriticalSection list_crit_;
  int64_t last_remb_time_;
  uint32_t last_send_bitrate_ = 0;
  std::list<RtpRtcp*> receive_modules_;
  std::list<RtpRtcp*> rtcp_sender_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_VIE_REMB_H_
