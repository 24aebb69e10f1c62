// The jitter delay of a video receive stream: how much the intervals between
// the frames handed to decoding spread, as a delay to hold frames back by.
#ifndef VESMO_MODULES_VIDEO_CODING_JITTER_DELAY_ESTIMATOR_H_
#define VESMO_MODULES_VIDEO_CODING_JITTER_DELAY_ESTIMATOR_H_

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vesmo {

class Clock;

// Each frame handed to decoding contributes its interval to the frame before
// minus 50 ms; at most every 500 ms the last 20 of these give mean + 1.5
// standard deviations, and the mean of the last two such delays, within
// 0-300 ms, is the jitter delay. Nothing resets it: it lives as long as its
// jitter buffer, whose lock guards it (no lock of its own).
class JitterDelayEstimator {
 public:
  static constexpr int64_t kExpectedIntervalMs = 50;
  static constexpr size_t kIntervalHistorySize = 20;
  static constexpr int64_t kEvaluationIntervalMs = 500;
  static constexpr size_t kDelayHistorySize = 2;
  static constexpr int64_t kMaxJitterDelayMs = 300;
  // A change of the jitter delay larger than this is logged.
  static constexpr int64_t kLoggedChangeMs = 70;

  // The figures of one evaluation of a history of interval deviations (ms,
  // integer arithmetic truncating towards zero).
  struct Evaluation {
    int64_t mean = 0;
    int64_t max_abs = 0;
    int64_t variance = 0;
    int64_t deviation = 0;
    int64_t delay = 0;  // mean + 1.5 x deviation
  };
  static Evaluation Evaluate(const std::deque<int64_t>& deviations);

  explicit JitterDelayEstimator(Clock* clock);
  JitterDelayEstimator(const JitterDelayEstimator&) = delete;
  JitterDelayEstimator& operator=(const JitterDelayEstimator&) = delete;

  // A frame is handed to decoding: its latest packet time, and the jitter
  // buffer's round-trip time for the change line.
  void UpdateAtExtraction(int64_t latest_packet_time_ms, int64_t rtt_ms);

  // The jitter delay, 0 to 300 ms.
  uint32_t EstimatedJitterMs() const { return static_cast<uint32_t>(standdeviationjitterdelay_); }

 private:
  Clock* const clock_;
  int64_t previous_latest_packet_time_ms_ = 0;  // 0: none yet
  std::deque<int64_t> interval_history_;        // oldest first
  int64_t last_evaluation_time_ms_ = 0;         // 0: none yet
  std::deque<int64_t> delay_history_;           // oldest first
  int64_t standdeviationjitterdelay_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_JITTER_DELAY_ESTIMATOR_H_
