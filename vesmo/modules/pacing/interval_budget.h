#pragma once

#include <cstddef>
#include <cstdint>

namespace vesmo {

// Bytes that may be sent at a target rate. Time adds to the budget, sending
// takes from it. An overuse (negative budget) is paid back in later
// intervals, but never more than a window's worth; an underuse is not saved
// up for later.
class IntervalBudget {
 public:
  static constexpr int64_t kWindowMs = 500;

  explicit IntervalBudget(int initial_target_rate_kbps);

  // Also lifts an overuse that the new rate could not pay back in a window.
  void set_target_rate_kbps(int target_rate_kbps);
  void IncreaseBudget(int64_t delta_time_ms);
  void UseBudget(size_t bytes);

  // What is left, 0 when overused.
  size_t bytes_remaining() const;
  int target_rate_kbps() const { return target_rate_kbps_; }

 private:
  int64_t MinBytes() const;

  int target_rate_kbps_;
  int64_t bytes_remaining_;
};

}  // namespace vesmo
