/*
 * Keeps time-ordered samples in a ring together with their running sum, and derives a rate from
 * that sum. Update merges or inserts a sample, then drops expired ones from the front; Rate
 * changes nothing and leaves expired samples out of its own copy of the sum.
 */
#include "vesmo/branch/rtc_base/rate_statistics.h"

#include <algorithm>

namespace vesmo {

RateStatistics::RateStatistics(int64_t window_size_ms, float scale)
    : window_size_ms_(window_size_ms > 0 ? window_size_ms : 1), scale_(scale) {}

void RateStatistics::Reset() {
  head_ = 0;
  count_ = 0;
  accumulated_ = 0;
  first_time_ms_ = -1;
}

void RateStatistics::Update(size_t count, int64_t now_ms) {
  // With a 1000 ms window and the newest sample at 2000, a count at 1000 is dropped and one at
  // 1001 is kept.
  if (count_ > 0 && now_ms <= At(count_ - 1).first - window_size_ms_) return;
  if (first_time_ms_ < 0) first_time_ms_ = now_ms;
  if (count_ == 0 || now_ms > At(count_ - 1).first) {
    PushBack({now_ms, count});
  } else {
    // The first sample not older than now_ms.
    size_t lo = 0;
    size_t hi = count_;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (At(mid).first < now_ms) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < count_ && At(lo).first == now_ms) {
      At(lo).second += count;
    } else {
      InsertAt(lo, {now_ms, count});
    }
  }
  accumulated_ += count;
  EraseOld(now_ms);
}

void RateStatistics::EraseOld(int64_t now_ms) {
  const int64_t window_start = now_ms - window_size_ms_ + 1;
  while (count_ > 0 && At(0).first < window_start) {
    accumulated_ -= At(0).second;
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
}

void RateStatistics::PushBack(const Sample& sample) {
  if (count_ == ring_.size()) {
    // Laid out oldest first, then grown.
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    ring_.resize(ring_.empty() ? 16 : ring_.size() * 2);
  }
  ++count_;
  At(count_ - 1) = sample;
}

void RateStatistics::InsertAt(size_t i, const Sample& sample) {
  // Appending first makes room, growing the ring if needed; the copy at the end is then
  // overwritten by the shift.
  PushBack(sample);
  for (size_t k = count_ - 1; k > i; --k) At(k) = At(k - 1);
  At(i) = sample;
}

std::optional<uint32_t> RateStatistics::Rate(int64_t now_ms) const {
  if (first_time_ms_ < 0) return std::nullopt;
  const int64_t window_start = now_ms - window_size_ms_ + 1;
  uint64_t sum = accumulated_;
  size_t in_window = count_;
  for (size_t i = 0; i < count_; ++i) {
    const Sample& sample = At(i);
    if (sample.first >= window_start) break;
    sum -= sample.second;
    --in_window;
  }
  // Counts of 500 bytes at 0 and 499 span 499 - 0 + 1 = 500 ms: 1000 * 8000 / 500 = 16000 bits per
  // second.
  const int64_t active_window = std::min(window_size_ms_, now_ms - first_time_ms_ + 1);
  if (in_window == 0 || active_window <= 1 || (in_window == 1 && active_window < window_size_ms_)) {
    return std::nullopt;
  }
  // Adding 0.5 before the cast rounds to the nearest integer.
  return static_cast<uint32_t>(static_cast<double>(sum) * scale_ / static_cast<double>(active_window) + 0.5);
}

}  // namespace vesmo
