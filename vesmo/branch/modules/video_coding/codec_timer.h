#pragma once

#include <cstdint>
#include <deque>

#include "vesmo/branch/rtc_base/percentile_filter.h"

namespace vesmo {

// The decode time a stream has to plan for: the 95th percentile of the decode
// times of the last 10 seconds, so that a rare slow frame (a key frame, a
// scheduling hiccup) does not raise the delay but a steady share of slow
// frames does.
class VCMCodecTimer {
 public:
  static constexpr float kPercentile = 0.95f;
  // Samples taken longer ago than this leave the filter.
  static constexpr int64_t kTimeLimitMs = 10000;

  VCMCodecTimer();
  VCMCodecTimer(const VCMCodecTimer&) = delete;
  VCMCodecTimer& operator=(const VCMCodecTimer&) = delete;

  // One decoded frame: how long it took, and when (ms).
  void AddTiming(int64_t decode_time_ms, int64_t now_ms);

  // 0 before the first sample.
  int RequiredDecodeTimeMs() const;

 private:
  struct Sample {
    int64_t decode_time_ms;
    int64_t sample_time_ms;
  };

  std::deque<Sample> history_;  // oldest first
  PercentileFilter<int64_t> filter_;
};

}  // namespace vesmo
