/*
 * Estimates a jitter delay from the spacing of frames' latest packet times. UpdateAtExtraction
 * stores how far each gap departs from the expected interval; at intervals Evaluate condenses that
 * history into one delay, and the clamped average of recent delays becomes the estimate. Both
 * histories are bounded, and no lock is taken here, so calls on one object must not overlap.
 */
#include "vesmo/modules/video_coding/jitter_delay_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

// The line belongs to the jitter buffer that owns the estimate.
constexpr char kJitterBufferTag[] = "modules/video_coding/jitter_buffer";

}  // namespace

// Adds one and a half standard deviations to the mean, in whole numbers. For -10, 10 and 30 the
// mean is 10, the variance 800 / 3 = 266, the deviation 16 and the delay 10 + 24 = 34. An empty
// history returns the defaults and avoids dividing by zero.
JitterDelayEstimator::Evaluation JitterDelayEstimator::Evaluate(const std::deque<int64_t>& deviations) {
  Evaluation e;
  if (deviations.empty()) return e;
  const auto n = static_cast<int64_t>(deviations.size());
  int64_t sum = 0;
  for (int64_t d : deviations) {
    sum += d;
    e.max_abs = std::max<int64_t>(e.max_abs, d < 0 ? -d : d);
  }
  e.mean = sum / n;
  int64_t sum_of_squares = 0;
  for (int64_t d : deviations) {
    const double diff = static_cast<double>(d - e.mean);
    sum_of_squares = static_cast<int64_t>(static_cast<double>(sum_of_squares) + diff * diff);
  }
  e.variance = sum_of_squares > 0 ? sum_of_squares / n : 0;
  e.deviation = static_cast<int64_t>(std::sqrt(static_cast<double>(e.variance)));
  e.delay = e.mean + (3 * e.deviation) / 2;
  return e;
}

JitterDelayEstimator::JitterDelayEstimator(Clock* clock) : clock_(clock) {}

void JitterDelayEstimator::UpdateAtExtraction(int64_t latest_packet_time_ms, int64_t rtt_ms) {
  // Zero means no frame yet; the first gap is then 0 and its deviation -kExpectedIntervalMs.
  if (previous_latest_packet_time_ms_ == 0) previous_latest_packet_time_ms_ = latest_packet_time_ms;
  const int64_t deviation = latest_packet_time_ms - previous_latest_packet_time_ms_ - kExpectedIntervalMs;
  previous_latest_packet_time_ms_ = latest_packet_time_ms;
  interval_history_.push_back(deviation);
  while (interval_history_.size() > kIntervalHistorySize) interval_history_.pop_front();

  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (last_evaluation_time_ms_ == 0) {
    last_evaluation_time_ms_ = now_ms;
    return;
  }
  // Deviations are stored on every call, even when evaluation is not yet due.
  if (now_ms - last_evaluation_time_ms_ <= kEvaluationIntervalMs) return;
  last_evaluation_time_ms_ = now_ms;

  const Evaluation e = Evaluate(interval_history_);
  delay_history_.push_back(e.delay);
  while (delay_history_.size() > kDelayHistorySize) delay_history_.pop_front();
  int64_t delay_sum = 0;
  for (int64_t delay : delay_history_) delay_sum += delay;
  const int64_t jitter_delay =
      std::clamp<int64_t>(delay_sum / static_cast<int64_t>(delay_history_.size()), 0, kMaxJitterDelayMs);

  // Compares with the previous estimate, so it must precede the assignment below.
  if (std::abs(jitter_delay - standdeviationjitterdelay_) > kLoggedChangeMs) {
    RTC_LOG_TAG(LS_INFO, kJitterBufferTag)
        << "curdtms:" << deviation << "\t,avgdtms:" << e.mean << "\t,var:" << e.variance << "\t\t,dev:" << e.deviation
        << "\t,curjittdelay:" << e.delay << "\t,historydtms_size:" << interval_history_.size()
        << "\t,maxabsdtms:" << e.max_abs << "\t,historyjitterdelay_szie:" << delay_history_.size()
        << "\t,standdeviationjitterdelay_:" << jitter_delay << "\t,rtt_ms_:" << rtt_ms;
  }
  standdeviationjitterdelay_ = jitter_delay;
}

}  // namespace vesmo
