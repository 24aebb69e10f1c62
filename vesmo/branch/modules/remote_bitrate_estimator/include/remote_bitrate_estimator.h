// The receive side's bandwidth estimate, from how the arrival of the RTP
// packets spreads against their send times.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

class RemoteBitrateObserver {
 public:
  // A new estimate (bits per second) for the streams received (SSRCs in
  // ascending order).
  virtual void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) = 0;

 protected:
  virtual ~RemoteBitrateObserver() = default;
};

class RemoteBitrateEstimator : public Module {
 public:
  static constexpr int kDefaultMinBitrateBps = 30000;

  ~RemoteBitrateEstimator() override = default;

  // One received RTP packet: its arrival time in ms, its payload size and
  // its parsed header. was_paced is kept for estimators that use it.
  virtual void IncomingPacket(int64_t arrival_time_ms, size_t payload_size, const RTPHeader& header,
                              bool was_paced) = 0;
  // The stream is gone.
  virtual void RemoveStream(uint32_t ssrc) = 0;
  // The last estimate and the streams it is for; false while there is none.
  virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const = 0;
  virtual void SetMinBitrate(int min_bitrate_bps) = 0;
  // From the call statistics: the mean and the maximum RTT.
  virtual void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
