#include "vesmo/modules/pacing/interval_budget.h"

#include <algorithm>

namespace vesmo {

IntervalBudget::IntervalBudget(int initial_target_rate_kbps)
    : target_rate_kbps_(initial_target_rate_kbps), bytes_remaining_(0) {}

int64_t IntervalBudget::MinBytes() const { return -kWindowMs * target_rate_kbps_ / 8; }

void IntervalBudget::set_target_rate_kbps(int target_rate_kbps) {
  target_rate_kbps_ = target_rate_kbps;
  bytes_remaining_ = std::max(MinBytes(), bytes_remaining_);
}

void IntervalBudget::IncreaseBudget(int64_t delta_time_ms) {
  const int64_t bytes = target_rate_kbps_ * delta_time_ms / 8;
  if (bytes_remaining_ < 0) {
    // Overused last interval: pay it back now.
    bytes_remaining_ += bytes;
  } else {
    // What was left over last interval cannot be used in this one.
    bytes_remaining_ = bytes;
  }
}

void IntervalBudget::UseBudget(size_t bytes) {
  bytes_remaining_ = std::max(bytes_remaining_ - static_cast<int64_t>(bytes), MinBytes());
}

size_t IntervalBudget::bytes_remaining() const {
  return static_cast<size_t>(std::max<int64_t>(0, bytes_remaining_));
}

}  // namespace vesmo
