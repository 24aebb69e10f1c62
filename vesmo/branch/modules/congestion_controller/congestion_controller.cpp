/*
 * Builds the pacer, the receive-side estimator and the bitrate controller, and drives the last two
 * from its own Process. The pacer is not run here, so the user of this class must run it
 * separately, and a new estimate reaches it only if the bitrate observer passes it on.
 */
#include "vesmo/branch/modules/congestion_controller/include/congestion_controller.h"

#include <algorithm>

#include "vesmo/branch/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

// The pacer starts from the same 300000 bps as the estimate, given in kbit/s as 300.
CongestionController::CongestionController(Clock* clock, BitrateObserver* bitrate_observer,
                                           RemoteBitrateObserver* remote_bitrate_observer, int mode)
    : mode_(mode),
      pacer_(std::make_unique<PacedSender>(
          clock, &packet_router_, BitrateController::kDefaultStartBitrateBps / 1000,
          static_cast<int>(PacedSender::kDefaultPaceMultiplier * BitrateController::kDefaultStartBitrateBps / 1000),
          0)),
      remote_bitrate_estimator_(
          std::make_unique<RemoteBitrateEstimatorSingleStream>(remote_bitrate_observer, clock)),
      bitrate_controller_(BitrateController::CreateBitrateController(clock, bitrate_observer)) {}

CongestionController::~CongestionController() = default;

// Puts the three values in order before passing them on: 500000, 400000, 2000000 starts at 500000.
// A start of 0 or less goes through as it is, since it means keeping the current estimate.
// SetBitrates takes the start first, unlike this method.
void CongestionController::SetBweBitrates(int min_bitrate_bps, int start_bitrate_bps, int max_bitrate_bps) {
  min_bitrate_bps = std::max(min_bitrate_bps, 0);
  if (max_bitrate_bps > 0) max_bitrate_bps = std::max(max_bitrate_bps, min_bitrate_bps);
  if (start_bitrate_bps > 0) {
    start_bitrate_bps = std::max(start_bitrate_bps, min_bitrate_bps);
    if (max_bitrate_bps > 0) start_bitrate_bps = std::min(start_bitrate_bps, max_bitrate_bps);
  }
  bitrate_controller_->SetBitrates(start_bitrate_bps, min_bitrate_bps, max_bitrate_bps);
  remote_bitrate_estimator_->SetMinBitrate(min_bitrate_bps);
}

RemoteBitrateEstimator* CongestionController::GetRemoteBitrateEstimator(bool /*send_side_bwe*/) const {
  return remote_bitrate_estimator_.get();
}

void CongestionController::OnSentPacket(const SentPacket& /*sent_packet*/) {}

void CongestionController::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  remote_bitrate_estimator_->OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

// The sooner of the two, as Process runs both together.
int64_t CongestionController::TimeUntilNextProcess() {
  return std::min(bitrate_controller_->TimeUntilNextProcess(), remote_bitrate_estimator_->TimeUntilNextProcess());
}

void CongestionController::Process() {
  bitrate_controller_->Process();
  remote_bitrate_estimator_->Process();
}

}  // namespace vesmo
