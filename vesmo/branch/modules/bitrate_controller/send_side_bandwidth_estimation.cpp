/*
 * Keeps one bitrate and moves it by the last loss figure: up 8% a second below 2% loss, down above
 * 10%, held between. Receiver blocks are summed until 20 packets are covered, then give a new loss
 * figure and run UpdateEstimate at once; later calls carry the growth on. Configuration and REMB
 * changes pass through the same cap as the loss rule's results. Growth is computed from a stored
 * base and start time, so code that sets bitrate_ elsewhere must call StopGrowth, or the next
 * update overwrites it from the old base.
 */
#include "vesmo/branch/modules/bitrate_controller/send_side_bandwidth_estimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"

namespace vesmo {

namespace {
constexpr int kNoMaximum = std::numeric_limits<int>::max();
}  // namespace

SendSideBandwidthEstimation::SendSideBandwidthEstimation()
    : bitrate_(BitrateController::kDefaultStartBitrateBps), max_bitrate_configured_(kNoMaximum) {}

void SendSideBandwidthEstimation::SetSendBitrate(int bitrate_bps) {
  bitrate_ = CapBitrateToThresholds(std::max(bitrate_bps, 0));
  StopGrowth();
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(int min_bitrate_bps, int max_bitrate_bps) {
  min_bitrate_configured_ = std::max(min_bitrate_bps, 0);
  // A maximum below the minimum is raised to it, so the range is never empty: 800000 and 600000
  // give 800000 for both.
  max_bitrate_configured_ = max_bitrate_bps > 0 ? std::max(max_bitrate_bps, min_bitrate_configured_) : kNoMaximum;
  bitrate_ = CapBitrateToThresholds(bitrate_);
  StopGrowth();
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(int64_t /*now_ms*/, uint32_t bitrate_bps) {
  receiver_estimate_bps_ = bitrate_bps;
  const int capped = CapBitrateToThresholds(bitrate_);
  if (capped != bitrate_) {
    bitrate_ = capped;
    StopGrowth();
  }
}

void SendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t fraction_loss, int64_t rtt_ms, int number_of_packets,
                                                      int64_t now_ms) {
  last_round_trip_time_ms_ = rtt_ms;
  // Loss over a few packets says little: gather until enough were reported.
  if (number_of_packets > 0) {
    // Weighted by packets: 10 at loss 51 and 10 at loss 0 sum to 510, and 510 / 20 gives 25, just
    // under 10%.
    lost_packets_since_last_loss_update_q8_ += fraction_loss * number_of_packets;
    expected_packets_since_last_loss_update_ += number_of_packets;
    // Returns before the report time is set, so a partial sum does not put off the feedback
    // timeout.
    if (expected_packets_since_last_loss_update_ < kLimitNumPackets) return;
    has_decreased_since_last_fraction_loss_ = false;
    last_fraction_loss_ =
        static_cast<uint8_t>(lost_packets_since_last_loss_update_q8_ / expected_packets_since_last_loss_update_);
    lost_packets_since_last_loss_update_q8_ = 0;
    expected_packets_since_last_loss_update_ = 0;
  }
  time_last_receiver_block_ms_ = now_ms;
  UpdateEstimate(now_ms);
}

void SendSideBandwidthEstimation::UpdateEstimate(int64_t now_ms) {
  if (time_last_receiver_block_ms_ < 0 || now_ms - time_last_receiver_block_ms_ > kFeedbackTimeoutMs) {
    StopGrowth();
    return;
  }
  const double loss = last_fraction_loss_ / 256.0;
  if (loss < kLowLossThreshold) {
    if (growth_start_ms_ < 0) {
      growth_start_ms_ = now_ms;
      growth_base_bps_ = bitrate_;
    }
    const double grown = growth_base_bps_ * std::pow(kIncreaseFactorPerSecond, (now_ms - growth_start_ms_) / 1000.0);
    const int64_t wanted = std::llround(grown);
    bitrate_ = CapBitrateToThresholds(wanted);
    // Held at a ceiling: growth starts again from there once it lifts.
    if (bitrate_ != wanted) {
      growth_start_ms_ = now_ms;
      growth_base_bps_ = bitrate_;
    }
    return;
  }
  StopGrowth();
  // One loss figure lowers the estimate at most once, however often this runs. At loss 64, 1000000
  // becomes 1000000 x 448 / 512 = 875000.
  if (loss > kHighLossThreshold && !has_decreased_since_last_fraction_loss_ &&
      (time_last_decrease_ms_ < 0 || now_ms - time_last_decrease_ms_ >= kDecreaseIntervalMs + last_round_trip_time_ms_)) {
    time_last_decrease_ms_ = now_ms;
    has_decreased_since_last_fraction_loss_ = true;
    // estimate x (1 - loss / 2), the loss in 1/256.
    bitrate_ = static_cast<int>(static_cast<int64_t>(bitrate_) * (512 - last_fraction_loss_) / 512);
  }
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

void SendSideBandwidthEstimation::CurrentEstimate(int* bitrate_bps, uint8_t* fraction_loss, int64_t* rtt_ms) const {
  if (bitrate_bps != nullptr) *bitrate_bps = bitrate_;
  if (fraction_loss != nullptr) *fraction_loss = last_fraction_loss_;
  if (rtt_ms != nullptr) *rtt_ms = last_round_trip_time_ms_;
}

int SendSideBandwidthEstimation::CapBitrateToThresholds(int64_t bitrate_bps) const {
  // The minimum is applied last and so wins over the REMB: a REMB of 300000 under a minimum of
  // 500000 gives 500000. A REMB of 0 sets no ceiling.
  if (receiver_estimate_bps_ > 0) bitrate_bps = std::min<int64_t>(bitrate_bps, receiver_estimate_bps_);
  bitrate_bps = std::min<int64_t>(bitrate_bps, max_bitrate_configured_);
  bitrate_bps = std::max<int64_t>(bitrate_bps, min_bitrate_configured_);
  return static_cast<int>(bitrate_bps);
}

}  // namespace vesmo
