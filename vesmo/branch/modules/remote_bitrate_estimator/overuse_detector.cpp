#include "vesmo/branch/modules/remote_bitrate_estimator/overuse_detector.h"

#include <algorithm>
#include <cmath>

namespace vesmo {

namespace {
// Longest stretch one threshold update covers.
constexpr int64_t kMaxTimeDeltaMs = 100;
}  // namespace

OveruseDetector::OveruseDetector() = default;

BandwidthUsage OveruseDetector::Detect(double offset, double ts_delta, int num_of_deltas, int64_t now_ms) {
  if (num_of_deltas < 2) return kBwNormal;
  const double T = std::min(num_of_deltas, kMinNumDeltas) * offset;
  if (T > threshold_) {
    if (time_over_using_ == -1) {
      // Over for half the time since the last group, we assume.
      time_over_using_ = ts_delta / 2;
    } else {
      time_over_using_ += ts_delta;
    }
    ++overuse_counter_;
    if (time_over_using_ > kOverusingTimeThresholdMs && overuse_counter_ > 1 && offset >= prev_offset_) {
      time_over_using_ = 0;
      overuse_counter_ = 0;
      hypothesis_ = kBwOverusing;
    }
  } else if (T < -threshold_) {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = kBwUnderusing;
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = kBwNormal;
  }
  prev_offset_ = offset;
  UpdateThreshold(T, now_ms);
  return hypothesis_;
}

void OveruseDetector::UpdateThreshold(double modified_offset, int64_t now_ms) {
  if (last_update_ms_ == -1) last_update_ms_ = now_ms;
  // A spike (a large key frame, a route change) says nothing about the
  // noise: it leaves the threshold alone.
  if (std::fabs(modified_offset) > threshold_ + kMaxAdaptOffsetMs) {
    last_update_ms_ = now_ms;
    return;
  }
  const double k = std::fabs(modified_offset) < threshold_ ? kDown : kUp;
  const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
  threshold_ += k * (std::fabs(modified_offset) - threshold_) * time_delta_ms;
  threshold_ = std::clamp(threshold_, kMinThresholdMs, kMaxThresholdMs);
  last_update_ms_ = now_ms;
}

}  // namespace vesmo
