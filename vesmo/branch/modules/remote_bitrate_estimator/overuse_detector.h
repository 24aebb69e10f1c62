// Decides from the estimator's offset whether the path is over-used (the
// delay keeps growing), under-used (it shrinks) or normal, against a
// threshold that adapts to the offsets seen.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_

#include <cstdint>

#include "vesmo/branch/modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace vesmo {

class OveruseDetector {
 public:
  static constexpr double kInitialThresholdMs = 12.5;
  static constexpr double kMinThresholdMs = 6;
  static constexpr double kMaxThresholdMs = 600;
  // Threshold adaptation per ms towards the offset, going up and down.
  static constexpr double kUp = 0.0087;
  static constexpr double kDown = 0.039;
  // Offsets further than this beyond the threshold do not move it.
  static constexpr double kMaxAdaptOffsetMs = 15.0;
  // The offset is weighed by the deltas seen, up to this many.
  static constexpr int kMinNumDeltas = 60;
  // Over the threshold this long (ms of send time) and twice: over-use.
  static constexpr double kOverusingTimeThresholdMs = 10;

  OveruseDetector();

  // offset: the estimator's delay trend, ts_delta: the group's send
  // difference (ms), num_of_deltas: the estimator's count.
  BandwidthUsage Detect(double offset, double ts_delta, int num_of_deltas, int64_t now_ms);
  BandwidthUsage State() const { return hypothesis_; }
  double threshold() const { return threshold_; }

 private:
  void UpdateThreshold(double modified_offset, int64_t now_ms);

  double threshold_ = kInitialThresholdMs;
  int64_t last_update_ms_ = -1;
  double prev_offset_ = 0;
  double time_over_using_ = -1;
  int overuse_counter_ = 0;
  BandwidthUsage hypothesis_ = kBwNormal;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
