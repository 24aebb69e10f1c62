// The loss-based estimate of the send side, capped by the receiver's REMB.
// Not thread-safe: the bitrate controller holds its lock around every call.
#ifndef VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
#define VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_

#include <cstdint>

namespace vesmo {

class SendSideBandwidthEstimation {
 public:
  // Loss below this grows the estimate, loss above the high one lowers it,
  // anything between holds it (fractions of the packets sent).
  static constexpr double kLowLossThreshold = 0.02;
  static constexpr double kHighLossThreshold = 0.10;
  // Growth per second while loss is low.
  static constexpr double kIncreaseFactorPerSecond = 1.08;
  // A decrease waits this long plus the RTT after the previous one.
  static constexpr int64_t kDecreaseIntervalMs = 300;
  // Reports come about once per 1.5 s; without one for longer than 1.2
  // times that, the loss is stale and the estimate stops moving.
  static constexpr int64_t kFeedbackTimeoutMs = 1800;
  // A new loss figure needs at least this many packets reported.
  static constexpr int kLimitNumPackets = 20;

  SendSideBandwidthEstimation();

  void SetSendBitrate(int bitrate_bps);
  void SetMinMaxBitrate(int min_bitrate_bps, int max_bitrate_bps);

  // A REMB: the ceiling from now on.
  void UpdateReceiverEstimate(int64_t now_ms, uint32_t bitrate_bps);
  // The loss (0-255) over number_of_packets packets and the RTT of one
  // receiver report.
  void UpdateReceiverBlock(uint8_t fraction_loss, int64_t rtt_ms, int number_of_packets, int64_t now_ms);
  // Applies the loss rule for the time up to now_ms.
  void UpdateEstimate(int64_t now_ms);

  void CurrentEstimate(int* bitrate_bps, uint8_t* fraction_loss, int64_t* rtt_ms) const;
  int min_bitrate() const { return min_bitrate_configured_; }
  int max_bitrate() const { return max_bitrate_configured_; }

 private:
  int CapBitrateToThresholds(int64_t bitrate_bps) const;
  void StopGrowth() { growth_start_ms_ = -1; }

  int bitrate_;
  int min_bitrate_configured_ = 0;
  int max_bitrate_configured_;
  uint32_t receiver_estimate_bps_ = 0;  // last REMB, 0 before one came

  uint8_t last_fraction_loss_ = 0;
  int64_t last_round_trip_time_ms_ = 0;
  int64_t time_last_receiver_block_ms_ = -1;
  int lost_packets_since_last_loss_update_q8_ = 0;
  int expected_packets_since_last_loss_update_ = 0;
  bool has_decreased_since_last_fraction_loss_ = false;
  int64_t time_last_decrease_ms_ = -1;

  // Growth runs from a base at a start time, so the estimate after t ms is
  // exactly base x 1.08^(t/1000) however often it is updated.
  int64_t growth_start_ms_ = -1;
  double growth_base_bps_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
