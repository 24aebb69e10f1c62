#pragma once

// Arrival times of a callback and the spread of the gaps between them.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <vector>

namespace bench {

class Arrivals {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread.
  void stamp() {
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_.push_back(Clock::now());
  }
  std::vector<Clock::time_point> stamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> stamps_;
};

// Milliseconds between successive arrivals.
struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  size_t intervals = 0;
};

inline Percentiles percentilesOf(const std::vector<Arrivals::Clock::time_point>& stamps) {
  std::vector<double> gaps;
  for (size_t i = 1; i < stamps.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
  }
  Percentiles out;
  out.intervals = gaps.size();
  if (gaps.empty()) return out;
  std::sort(gaps.begin(), gaps.end());
  out.p50 = gaps[gaps.size() / 2];
  out.p99 = gaps[std::min(gaps.size() - 1, static_cast<size_t>(std::ceil(gaps.size() * 0.99)) - 1)];
  return out;
}

}  // namespace bench
