/*
 * Each Update runs one predict-and-correct step of the filter. It widens the covariance, compares
 * the measured delay change with the predicted one, refreshes the noise variance, and then moves
 * slope and offset by a gain weighed against that noise. The detector's last verdict feeds back
 * in: it speeds up the offset and decides whether noise is learned.
 */
#include "vesmo/branch/modules/remote_bitrate_estimator/overuse_estimator.h"

#include <algorithm>
#include <cmath>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

OveruseEstimator::OveruseEstimator() = default;

void OveruseEstimator::Update(int64_t t_delta, double ts_delta, int size_delta, BandwidthUsage current_hypothesis) {
  const double min_frame_period = UpdateMinFramePeriod(ts_delta);
  const double t_ts_delta = t_delta - ts_delta;
  const double fs_delta = size_delta;

  ++num_of_deltas_;
  if (num_of_deltas_ > kDeltaCounterMax) num_of_deltas_ = kDeltaCounterMax;

  // Without this added uncertainty the gains would shrink towards zero and the filter would stop
  // following changes.
  E_[0][0] += process_noise_[0];
  E_[1][1] += process_noise_[1];

  // The offset moving against the hypothesis: let it adapt faster.
  if ((current_hypothesis == kBwOverusing && offset_ < prev_offset_) ||
      (current_hypothesis == kBwUnderusing && offset_ > prev_offset_)) {
    E_[1][1] += 10 * process_noise_[1];
  }

  const double h[2] = {fs_delta, 1.0};
  const double Eh[2] = {E_[0][0] * h[0] + E_[0][1] * h[1], E_[1][0] * h[0] + E_[1][1] * h[1]};

  // With the initial slope of 8/512 and no offset, a group 640 bytes larger is expected 10 ms
  // later; a measured 12 ms leaves a residual of 2.
  const double residual = t_ts_delta - slope_ * h[0] - offset_;

  const bool in_stable_state = current_hypothesis == kBwNormal;
  // At the initial variance of 50 the limit is about 21.2 ms. The clipping applies to the noise
  // estimate alone: slope and offset below still move by the full residual.
  const double max_residual = 3.0 * std::sqrt(var_noise_);
  // Very late groups (large key frames) do not fit the noise model: they
  // count only up to three deviations.
  if (std::fabs(residual) < max_residual) {
    UpdateNoiseEstimate(residual, min_frame_period, in_stable_state);
  } else {
    UpdateNoiseEstimate(residual < 0 ? -max_residual : max_residual, min_frame_period, in_stable_state);
  }

  const double denom = var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
  const double K[2] = {Eh[0] / denom, Eh[1] / denom};
  const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
  // The old top row is kept because the bottom row needs it after it has been overwritten.
  const double e00 = E_[0][0];
  const double e01 = E_[0][1];

  E_[0][0] = e00 * IKh[0][0] + E_[1][0] * IKh[0][1];
  E_[0][1] = e01 * IKh[0][0] + E_[1][1] * IKh[0][1];
  E_[1][0] = e00 * IKh[1][0] + E_[1][0] * IKh[1][1];
  E_[1][1] = e01 * IKh[1][0] + E_[1][1] * IKh[1][1];

  const bool positive_semi_definite =
      E_[0][0] + E_[1][1] >= 0 && E_[0][0] * E_[1][1] - E_[0][1] * E_[1][0] >= 0 && E_[0][0] >= 0;
  if (!positive_semi_definite) {
    RTC_LOG(LS_ERROR) << "The over-use estimator's covariance matrix is no longer semi-definite.";
  }

  slope_ = slope_ + K[0] * residual;
  // Saved before the offset moves, so that the next Update can tell which way it went.
  prev_offset_ = offset_;
  offset_ = offset_ + K[1] * residual;
}

double OveruseEstimator::UpdateMinFramePeriod(double ts_delta) {
  if (ts_delta_hist_.size() >= static_cast<size_t>(kMinFramePeriodHistoryLength)) ts_delta_hist_.pop_front();
  ts_delta_hist_.push_back(ts_delta);
  return *std::min_element(ts_delta_hist_.begin(), ts_delta_hist_.end());
}

void OveruseEstimator::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
  // Outside the normal state a building or draining queue would be learned as noise.
  if (!stable_state) return;
  // Faster adaptation at the start, 30 frames per second assumed.
  double alpha = 0.01;
  if (num_of_deltas_ > 10 * 30) alpha = 0.002;
  // Makes the decay depend on time rather than on the number of groups: at 33.3 ms the exponent is
  // about 1 and the old average keeps 99 %, at 66.7 ms about 98 %.
  const double beta = std::pow(1 - alpha, ts_delta * 30.0 / 1000.0);
  avg_noise_ = beta * avg_noise_ + (1 - beta) * residual;
  var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - residual) * (avg_noise_ - residual);
  if (var_noise_ < 1) var_noise_ = 1;
}

}  // namespace vesmo
