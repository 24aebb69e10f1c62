#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vesmo {

// Rate of counts (bytes, packets) over a sliding window of the last
// window_size_ms milliseconds, the newest included. Until the window has
// filled since the first count, the rate is taken over the time since that
// count.
class RateStatistics {
 public:
  // scale turns counts per millisecond into the rate's unit: kBpsScale for
  // bytes into bits per second, 1000 for counts per second.
  static constexpr float kBpsScale = 8000.0f;

  RateStatistics(int64_t window_size_ms, float scale);

  void Reset();
  // A count older than the window (the clock went back) is ignored.
  void Update(size_t count, int64_t now_ms);
  // None without counts in the window, or with a single count before the
  // window has filled (no time span to measure over).
  std::optional<uint32_t> Rate(int64_t now_ms) const;

  int64_t window_size_ms() const { return window_size_ms_; }

 private:
  using Sample = std::pair<int64_t, uint64_t>;  // (time, count)

  void EraseOld(int64_t now_ms);
  // The samples as a ring by time, oldest first; it grows when full and
  // never shrinks, so a steady rate allocates nothing once warm.
  Sample& At(size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  const Sample& At(size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  void PushBack(const Sample& sample);
  void InsertAt(size_t i, const Sample& sample);

  const int64_t window_size_ms_;
  const float scale_;
  std::vector<Sample> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t accumulated_ = 0;
  int64_t first_time_ms_ = -1;
};

}  // namespace vesmo
