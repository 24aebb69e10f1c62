#include "vesmo/branch/rtc_base/rate_statistics.h"

#include <algorithm>

namespace vesmo {

RateStatistics::RateStatistics(int64_t window_size_ms, float scale)
    : window_size_ms_(window_size_ms > 0 ? window_size_ms : 1), scale_(scale) {}

void RateStatistics::Reset() {
  samples_.clear();
  accumulated_ = 0;
  first_time_ms_ = -1;
}

void RateStatistics::Update(size_t count, int64_t now_ms) {
  if (!samples_.empty() && now_ms <= samples_.back().first - window_size_ms_) return;
  if (first_time_ms_ < 0) first_time_ms_ = now_ms;
  if (samples_.empty() || now_ms > samples_.back().first) {
    samples_.emplace_back(now_ms, count);
  } else {
    auto it = std::lower_bound(samples_.begin(), samples_.end(), now_ms,
                               [](const std::pair<int64_t, uint64_t>& s, int64_t t) { return s.first < t; });
    if (it != samples_.end() && it->first == now_ms) {
      it->second += count;
    } else {
      samples_.emplace(it, now_ms, count);
    }
  }
  accumulated_ += count;
  EraseOld(now_ms);
}

void RateStatistics::EraseOld(int64_t now_ms) {
  const int64_t window_start = now_ms - window_size_ms_ + 1;
  while (!samples_.empty() && samples_.front().first < window_start) {
    accumulated_ -= samples_.front().second;
    samples_.pop_front();
  }
}

std::optional<uint32_t> RateStatistics::Rate(int64_t now_ms) const {
  if (first_time_ms_ < 0) return std::nullopt;
  const int64_t window_start = now_ms - window_size_ms_ + 1;
  uint64_t sum = accumulated_;
  size_t in_window = samples_.size();
  for (const auto& sample : samples_) {
    if (sample.first >= window_start) break;
    sum -= sample.second;
    --in_window;
  }
  const int64_t active_window = std::min(window_size_ms_, now_ms - first_time_ms_ + 1);
  if (in_window == 0 || active_window <= 1 || (in_window == 1 && active_window < window_size_ms_)) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(static_cast<double>(sum) * scale_ / static_cast<double>(active_window) + 0.5);
}

}  // namespace vesmo
