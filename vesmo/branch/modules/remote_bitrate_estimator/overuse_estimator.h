// A Kalman filter over the group deltas: the delay change between groups is
// modelled as size difference x slope (the inverse of the link rate) plus an
// offset, the queueing delay trend that over-use shows as.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_

#include <cstdint>
#include <deque>

#include "vesmo/branch/modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace vesmo {

class OveruseEstimator {
 public:
  // Deltas the smallest frame period is taken over.
  static constexpr int kMinFramePeriodHistoryLength = 60;
  // The estimate counts this many deltas at most.
  static constexpr int kDeltaCounterMax = 1000;

  OveruseEstimator();

  // t_delta: arrival difference (ms), ts_delta: send difference (ms),
  // size_delta: bytes; current_hypothesis: the detector's state.
  void Update(int64_t t_delta, double ts_delta, int size_delta, BandwidthUsage current_hypothesis);

  // The delay trend in ms.
  double offset() const { return offset_; }
  double var_noise() const { return var_noise_; }
  unsigned int num_of_deltas() const { return num_of_deltas_; }

 private:
  double UpdateMinFramePeriod(double ts_delta);
  void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);

  unsigned int num_of_deltas_ = 0;
  double slope_ = 8.0 / 512.0;
  double offset_ = 0;
  double prev_offset_ = 0;
  double E_[2][2] = {{100, 0}, {0, 1e-1}};
  double process_noise_[2] = {1e-13, 1e-3};
  double avg_noise_ = 0;
  double var_noise_ = 50;
  std::deque<double> ts_delta_hist_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_
