/*
 * Turns reports of over-use, normal use and under-use, with the measured incoming rate, into a
 * bitrate estimate that grows in steps and is cut on over-use. Update only stores a report;
 * UpdateBandwidthEstimate then acts on it once, through ChangeState and ChangeBitrate. The average
 * and variance of the rates seen at over-use tell whether the estimate is near the link's limit,
 * which picks slow or fast growth. Times are the caller's now_ms, so both calls need the same
 * clock.
 */
#include "vesmo/branch/modules/remote_bitrate_estimator/aimd_rate_control.h"

#include <algorithm>
#include <cmath>

#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"

namespace vesmo {

// The estimate starts at the maximum and stays there until a rate has been measured for long
// enough or an over-use acts, unless SetMinBitrate raises it.
AimdRateControl::AimdRateControl()
    : min_configured_bitrate_bps_(RemoteBitrateEstimator::kDefaultMinBitrateBps),
      max_configured_bitrate_bps_(kDefaultMaxBitrateBps),
      current_bitrate_bps_(max_configured_bitrate_bps_),
      current_input_(kBwNormal, std::nullopt, 1.0) {}

// A negative minimum counts as 0. Raising the minimum lifts the estimate at once; lowering it
// leaves the estimate alone.
void AimdRateControl::SetMinBitrate(int min_bitrate_bps) {
  min_configured_bitrate_bps_ = static_cast<uint32_t>(std::max(min_bitrate_bps, 0));
  current_bitrate_bps_ = std::max(current_bitrate_bps_, min_configured_bitrate_bps_);
}

int64_t AimdRateControl::GetFeedbackInterval() const {
  // The time one RTCP packet takes when feedback may use 5 % of the bitrate: at 400000 bps that is
  // 20000 bps, or 50 ms for every 1000 bits. The floor of 1 avoids dividing by zero, and the 0.5
  // rounds.
  const int64_t interval =
      static_cast<int64_t>(kRtcpSizeBytes * 8.0 * 1000.0 / (0.05 * std::max<uint32_t>(current_bitrate_bps_, 1)) + 0.5);
  return std::clamp(interval, kMinFeedbackIntervalMs, kMaxFeedbackIntervalMs);
}

bool AimdRateControl::TimeToReduceFurther(int64_t now_ms, uint32_t incoming_bitrate_bps) const {
  // One round trip, kept within 10 to 200 ms, gives the last change time to show in the reports.
  const int64_t bitrate_reduction_interval_ms = std::clamp<int64_t>(rtt_, 10, 200);
  if (now_ms - time_last_bitrate_change_ >= bitrate_reduction_interval_ms) return true;
  if (ValidEstimate()) {
    // Far more than arrives: no point waiting.
    const uint32_t threshold = static_cast<uint32_t>(0.5 * LatestEstimate());
    return incoming_bitrate_bps < threshold;
  }
  return false;
}

uint32_t AimdRateControl::UpdateBandwidthEstimate(int64_t now_ms) {
  current_bitrate_bps_ = ChangeBitrate(current_bitrate_bps_, current_input_.incoming_bitrate, now_ms);
  return current_bitrate_bps_;
}

void AimdRateControl::Update(const RateControlInput& input, int64_t now_ms) {
  // The first report with a rate only starts the wait; a later one, past kInitializationTimeMs,
  // supplies the first estimate. Reports without a rate do neither.
  if (!bitrate_is_initialized_) {
    if (time_first_incoming_estimate_ < 0) {
      if (input.incoming_bitrate) time_first_incoming_estimate_ = now_ms;
    } else if (now_ms - time_first_incoming_estimate_ > kInitializationTimeMs && input.incoming_bitrate) {
      current_bitrate_bps_ = *input.incoming_bitrate;
      bitrate_is_initialized_ = true;
    }
  }
  // Otherwise a normal report arriving before the next UpdateBandwidthEstimate would wipe out the
  // over-use, and the cut would not happen.
  if (updated_ && current_input_.bw_state == kBwOverusing) {
    // An over-use not yet acted on stays: only the figures are refreshed.
    current_input_.noise_var = input.noise_var;
    current_input_.incoming_bitrate = input.incoming_bitrate;
  } else {
    updated_ = true;
    current_input_ = input;
  }
}

uint32_t AimdRateControl::ChangeBitrate(uint32_t current_bitrate_bps, std::optional<uint32_t> incoming,
                                        int64_t now_ms) {
  if (!updated_) return current_bitrate_bps_;
  // An over-use acts even before the first estimate: it makes one.
  if (!bitrate_is_initialized_ && current_input_.bw_state != kBwOverusing) return current_bitrate_bps_;
  // Marks the report as used, so calling again without a new one returns the same estimate instead
  // of cutting or growing twice.
  updated_ = false;
  // Has to come before the switch: a hold that meets a normal report becomes an increase within
  // this same call.
  ChangeState(current_input_, now_ms);
  const uint32_t incoming_bitrate_bps = incoming.value_or(0);
  const float incoming_bitrate_kbps = incoming_bitrate_bps / 1000.0f;
  // The spread of the largest rates seen, from their normalised variance.
  const float std_max_bit_rate = std::sqrt(var_max_bitrate_kbps_ * avg_max_bitrate_kbps_);
  switch (rate_control_state_) {
    case kRcHold:
      break;
    case kRcIncrease:
      // An average of -1 means none is held, so that is tested first. With an average of 1000 kbps
      // and a variance of 0.4 the spread is 20, and the old maximum is given up above 1060 kbps.
      if (avg_max_bitrate_kbps_ >= 0 && incoming_bitrate_kbps > avg_max_bitrate_kbps_ + 3 * std_max_bit_rate) {
        // Well past the old maximum: it no longer tells where the limit is.
        rate_control_region_ = kRcMaxUnknown;
        avg_max_bitrate_kbps_ = -1.0f;
      }
      if (rate_control_region_ == kRcNearMax) {
        // The over-use detector's own delay taken as 100 ms.
        const int64_t response_time_ms = rtt_ + 100;
        current_bitrate_bps += AdditiveRateIncrease(now_ms, time_last_bitrate_change_, response_time_ms);
      } else {
        current_bitrate_bps += MultiplicativeRateIncrease(now_ms, time_last_bitrate_change_, current_bitrate_bps);
      }
      time_last_bitrate_change_ = now_ms;
      break;
    case kRcDecrease:
      bitrate_is_initialized_ = true;
      // A report without a rate counts as 0 here, so with a minimum above 0 it lands on that
      // minimum and leaves the region and the average as they were.
      if (incoming_bitrate_bps < min_configured_bitrate_bps_) {
        current_bitrate_bps = min_configured_bitrate_bps_;
      } else {
        // A little under what passes, to drain the queue we built.
        current_bitrate_bps = static_cast<uint32_t>(kBeta * incoming_bitrate_bps + 0.5);
        if (current_bitrate_bps > current_bitrate_bps_) {
          // Never up on an over-use.
          if (rate_control_region_ != kRcMaxUnknown) {
            current_bitrate_bps = static_cast<uint32_t>(kBeta * avg_max_bitrate_kbps_ * 1000 + 0.5f);
          }
          current_bitrate_bps = std::min(current_bitrate_bps, current_bitrate_bps_);
        }
        rate_control_region_ = kRcNearMax;
        // Far below the old average, so the average restarts from this rate. With 1000 kbps and a
        // spread of 20, a rate of 900 is under 940 and the average becomes 900; blending would
        // have given 995.
        if (incoming_bitrate_kbps < avg_max_bitrate_kbps_ - 3 * std_max_bit_rate) avg_max_bitrate_kbps_ = -1.0f;
        UpdateMaxBitRateEstimate(incoming_bitrate_kbps);
      }
      // Hold until the queues have drained.
      rate_control_state_ = kRcHold;
      time_last_bitrate_change_ = now_ms;
      break;
  }
  // Growth only while the sender keeps up: at most 1.5 x what arrives.
  if (incoming && current_bitrate_bps > current_bitrate_bps_) {
    const uint32_t max_bitrate_bps =
        static_cast<uint32_t>(kMaxIncreaseFactor * incoming_bitrate_bps) + kMaxIncreaseHeadroomBps;
    // This cap stops growth but does not cut: if it lies below the previous estimate, that
    // estimate is kept.
    if (current_bitrate_bps > max_bitrate_bps) current_bitrate_bps = std::max(current_bitrate_bps_, max_bitrate_bps);
  }
  return std::clamp(current_bitrate_bps, min_configured_bitrate_bps_, max_configured_bitrate_bps_);
}

uint32_t AimdRateControl::MultiplicativeRateIncrease(int64_t now_ms, int64_t last_ms,
                                                     uint32_t current_bitrate_bps) const {
  double alpha = kIncreaseFactorPerSecond;
  if (last_ms > -1) {
    // Growth follows the time passed, so 500 ms gives the square root of a second's factor. The
    // cap at 1000 ms keeps a long gap from causing a big jump.
    const int64_t time_since_last_update_ms = std::min<int64_t>(now_ms - last_ms, 1000);
    alpha = std::pow(alpha, time_since_last_update_ms / 1000.0);
  }
  return static_cast<uint32_t>(std::max(current_bitrate_bps * (alpha - 1.0), 1000.0));
}

uint32_t AimdRateControl::AdditiveRateIncrease(int64_t now_ms, int64_t last_ms, int64_t response_time_ms) const {
  // One packet of an average frame per response time, at 30 frames/s and
  // packets of at most 1200 bytes.
  double beta = 0.0;
  if (last_ms > 0) beta = std::min((now_ms - last_ms) / static_cast<double>(response_time_ms), 1.0);
  const double bits_per_frame = static_cast<double>(current_bitrate_bps_) / 30.0;
  // At 1200000 bps a frame has 40000 bits, which need 5 packets of 8000 bits on average. When 50
  // ms of a 200 ms response time have passed, beta is 0.25 and the step is 2000 bps.
  const double packets_per_frame = std::ceil(bits_per_frame / (8.0 * 1200.0));
  const double avg_packet_size_bits = bits_per_frame / packets_per_frame;
  return static_cast<uint32_t>(std::max(1000.0, beta * avg_packet_size_bits));
}

void AimdRateControl::UpdateMaxBitRateEstimate(float incoming_bitrate_kbps) {
  const float alpha = 0.05f;
  // An exact comparison is fine, as -1 is a marker that is assigned and not computed.
  if (avg_max_bitrate_kbps_ == -1.0f) {
    avg_max_bitrate_kbps_ = incoming_bitrate_kbps;
  } else {
    avg_max_bitrate_kbps_ = (1 - alpha) * avg_max_bitrate_kbps_ + alpha * incoming_bitrate_kbps;
  }
  // The variance normalised by the mean, kept in a plausible range.
  const float norm = std::max(avg_max_bitrate_kbps_, 1.0f);
  // Measured against the average just updated: after a restart the difference is 0, so the
  // variance only shrinks by 5 %, down to 0.4 at the lowest.
  var_max_bitrate_kbps_ = (1 - alpha) * var_max_bitrate_kbps_ +
                          alpha * (avg_max_bitrate_kbps_ - incoming_bitrate_kbps) *
                              (avg_max_bitrate_kbps_ - incoming_bitrate_kbps) / norm;
  var_max_bitrate_kbps_ = std::clamp(var_max_bitrate_kbps_, 0.4f, 2.5f);
}

void AimdRateControl::ChangeState(const RateControlInput& input, int64_t now_ms) {
  switch (input.bw_state) {
    case kBwNormal:
      if (rate_control_state_ == kRcHold) {
        // Time spent holding must not count as growth: the elapsed time becomes 0, so the first
        // increase is just the 1000 bps floor.
        time_last_bitrate_change_ = now_ms;
        rate_control_state_ = kRcIncrease;
      }
      break;
    case kBwOverusing:
      if (rate_control_state_ != kRcDecrease) rate_control_state_ = kRcDecrease;
      break;
    case kBwUnderusing:
      // No growth while the queues are emptying; the next normal report starts it again.
      rate_control_state_ = kRcHold;
      break;
  }
}

}  // namespace vesmo
