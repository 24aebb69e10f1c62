// The receive-side rate: grows while the path is normal (multiplicatively,
// or additively near the largest rate seen to pass), drops to 0.85 x what
// arrives on over-use, and holds on under-use until the queues have drained.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_

#include <cstdint>

#include "vesmo/branch/modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace vesmo {

class AimdRateControl {
 public:
  // Without an over-use, the estimate starts from what arrived once data
  // has come in for this long.
  static constexpr int64_t kInitializationTimeMs = 5000;
  static constexpr int64_t kDefaultRttMs = 200;
  static constexpr int kDefaultMaxBitrateBps = 30000000;
  static constexpr double kBeta = 0.85;
  static constexpr double kIncreaseFactorPerSecond = 1.08;
  // Above what arrives, the estimate grows to at most this x the arrival
  // rate plus kMaxIncreaseHeadroomBps.
  static constexpr double kMaxIncreaseFactor = 1.5;
  static constexpr uint32_t kMaxIncreaseHeadroomBps = 10000;
  // Feedback may take 5 % of the estimate: an RTCP packet of this size,
  // no more often than the shortest and no rarer than the longest interval.
  static constexpr int kRtcpSizeBytes = 80;
  static constexpr int64_t kMinFeedbackIntervalMs = 200;
  static constexpr int64_t kMaxFeedbackIntervalMs = 1000;

  AimdRateControl();

  // An estimate exists: after the initialization time or an over-use.
  bool ValidEstimate() const { return bitrate_is_initialized_; }
  int64_t GetFeedbackInterval() const;
  // Over-using and due for another decrease: the last change was an RTT
  // ago, or what arrives is well below the estimate.
  bool TimeToReduceFurther(int64_t now_ms, uint32_t incoming_bitrate_bps) const;
  uint32_t LatestEstimate() const { return current_bitrate_bps_; }
  uint32_t UpdateBandwidthEstimate(int64_t now_ms);
  void SetRtt(int64_t rtt_ms) { rtt_ = rtt_ms; }
  void Update(const RateControlInput& input, int64_t now_ms);
  void SetMinBitrate(int min_bitrate_bps);

  RateControlState state() const { return rate_control_state_; }
  RateControlRegion region() const { return rate_control_region_; }

 private:
  uint32_t ChangeBitrate(uint32_t current_bitrate_bps, std::optional<uint32_t> incoming_bitrate_bps, int64_t now_ms);
  uint32_t MultiplicativeRateIncrease(int64_t now_ms, int64_t last_ms, uint32_t current_bitrate_bps) const;
  uint32_t AdditiveRateIncrease(int64_t now_ms, int64_t last_ms, int64_t response_time_ms) const;
  void UpdateMaxBitRateEstimate(float incoming_bitrate_kbps);
  void ChangeState(const RateControlInput& input, int64_t now_ms);

  uint32_t min_configured_bitrate_bps_;
  uint32_t max_configured_bitrate_bps_;
  uint32_t current_bitrate_bps_;
  float avg_max_bitrate_kbps_ = -1.0f;
  float var_max_bitrate_kbps_ = 0.4f;
  RateControlState rate_control_state_ = kRcHold;
  RateControlRegion rate_control_region_ = kRcMaxUnknown;
  int64_t time_last_bitrate_change_ = -1;
  RateControlInput current_input_;
  bool updated_ = false;
  int64_t time_first_incoming_estimate_ = -1;
  bool bitrate_is_initialized_ = false;
  int64_t rtt_ = kDefaultRttMs;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
