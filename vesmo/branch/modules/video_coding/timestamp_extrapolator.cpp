/*
 * Each update first carries the fitted line and its covariance forward to the new timestamp, then
 * corrects them by how far the arrival missed the line. Extrapolation only reads the line. The
 * public calls hold lock_ while the private helpers run.
 */
#include "vesmo/branch/modules/video_coding/timestamp_extrapolator.h"

#include <cmath>

#include "vesmo/branch/rtc_base/sequence_number_util.h"

namespace vesmo {
namespace {

constexpr double kRtpTicksPerMs = 90.0;

}  // namespace

TimestampExtrapolator::TimestampExtrapolator() = default;

void TimestampExtrapolator::Reset() {
  CritScope cs(&lock_);
  has_data_ = false;
}

void TimestampExtrapolator::StartFit(int64_t now_ms, uint32_t ts90khz) {
  has_data_ = true;
  reference_ts_ = ts90khz;
  drift_ = 1.0;
  offset_ms_ = static_cast<double>(now_ms);
  p_drift_ = kInitialDriftVariance;
  p_cross_ = 0.0;
  p_offset_ = kInitialOffsetVariance;
}

double TimestampExtrapolator::RtpMsFromReference(uint32_t ts90khz) const {
  // The unsigned difference is the forward distance modulo 2^32; older timestamps become negative.
  // From 0xFFFFFFF0 to 0x4A is 90 ticks, or 1 ms, and from 90 back to 0 is -1 ms.
  const int64_t forward = static_cast<uint32_t>(ts90khz - reference_ts_);
  const int64_t ticks =
      IsNewerTimestamp(ts90khz, reference_ts_) || ts90khz == reference_ts_ ? forward : forward - (int64_t{1} << 32);
  return static_cast<double>(ticks) / kRtpTicksPerMs;
}

void TimestampExtrapolator::Update(int64_t now_ms, uint32_t ts90khz) {
  CritScope cs(&lock_);
  if (!has_data_) {
    StartFit(now_ms, ts90khz);
    return;
  }
  // Move the reference onto this timestamp: offset' = offset + drift * d,
  // and the covariance with it (P' = M P M^T, M = [[1, 0], [d, 1]]).
  const double d = RtpMsFromReference(ts90khz);
  offset_ms_ += drift_ * d;
  // Needs the cross term from before the move, so it must come ahead of the next line.
  p_offset_ += d * d * p_drift_ + 2.0 * d * p_cross_;
  p_cross_ += d * p_drift_;
  reference_ts_ = ts90khz;

  const double error = static_cast<double>(now_ms) - offset_ms_;
  if (std::fabs(error) > kResetErrorMs) {
    StartFit(now_ms, ts90khz);
    return;
  }
  // At the reference the regressor is (0, 1): the gain is P's offset column.
  const double denominator = kForgettingFactor + p_offset_;
  const double gain_drift = p_cross_ / denominator;
  const double gain_offset = p_offset_ / denominator;
  drift_ += gain_drift * error;
  offset_ms_ += gain_offset * error;
  // The new covariance goes into locals first, because each formula needs the old values.
  const double p_drift = p_drift_ - gain_drift * p_cross_;
  const double p_cross = p_cross_ - gain_drift * p_offset_;
  const double p_offset = p_offset_ - gain_offset * p_offset_;
  // Dividing by a factor below 1 widens the uncertainty, so new arrivals keep their influence on
  // the fit.
  p_drift_ = p_drift / kForgettingFactor;
  p_cross_ = p_cross / kForgettingFactor;
  p_offset_ = p_offset / kForgettingFactor;
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t ts90khz) const {
  CritScope cs(&lock_);
  if (!has_data_) return -1;
  return std::llround(offset_ms_ + drift_ * RtpMsFromReference(ts90khz));
}

}  // namespace vesmo
