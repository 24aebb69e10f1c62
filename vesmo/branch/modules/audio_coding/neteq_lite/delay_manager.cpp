/*
 * Turns packet arrivals into a target buffer delay. Update computes each arrival's offset from its
 * timestamp, takes the smallest offset in the history as the zero point, and derives required_ms_
 * from the jitter above it. TargetDelayMs and LeastRequiredDelayMs only clamp that value on
 * request, so the delay bounds never feed back into the statistics. WouldBePeak and CurrentDelayMs
 * read the same offsets without changing them, and give false or no value until a first Update has
 * filled the history.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/delay_manager.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesmo {
namespace neteq_lite {

DelayManager::DelayManager(int max_delay_ms, size_t max_packets)
    : max_delay_ms_(max_delay_ms), max_packets_(max_packets) {}

bool DelayManager::Update(uint32_t timestamp, int sample_rate_hz, size_t packet_duration, int64_t arrival_ms) {
  if (sample_rate_hz <= 0) return false;
  if (sample_rate_hz != sample_rate_hz_) {
    Reset();
    sample_rate_hz_ = sample_rate_hz;
  }
  if (packet_duration > 0) {
    // 960 samples at 48000 Hz give 20 ms; the floor of 1 keeps packets shorter than a millisecond
    // from giving 0.
    packet_ms_ = std::max(1, static_cast<int>(packet_duration * 1000 / static_cast<size_t>(sample_rate_hz)));
  }
  const auto offset_of = [&](int64_t unwrapped) {
    return static_cast<double>(arrival_ms) - static_cast<double>(unwrapped) * 1000.0 / sample_rate_hz;
  };
  bool jumped = false;
  if (have_timestamp_) {
    // The signed 32-bit difference carries the timestamp over its wrap: from 0xFFFFFFFF to 959 is
    // 960 ahead.
    const int64_t unwrapped = last_unwrapped_ + static_cast<int32_t>(timestamp - last_timestamp_);
    if (!history_.empty() && offset_of(unwrapped) < min_offset_ms_ - kForwardJumpMs) {
      // Saved first, because Reset raises required_ms_ to at least 80 and sets the floor to 80; a
      // target of 20 would otherwise climb at the jump.
      const int before = required_ms_;
      Reset();
      settle_floor_ms_ = before;
      jumped = true;
    }
  }
  if (!have_timestamp_) {
    have_timestamp_ = true;
    last_timestamp_ = timestamp;
    last_unwrapped_ = 0;
  }
  const int64_t unwrapped = last_unwrapped_ + static_cast<int32_t>(timestamp - last_timestamp_);
  // Late packets still count as arrivals below but do not move the reference back.
  if (unwrapped > last_unwrapped_) {
    last_unwrapped_ = unwrapped;
    last_timestamp_ = timestamp;
  }
  const double offset = offset_of(unwrapped);

  // Must run before the push, while back() is still the previous arrival.
  if (history_.empty() || arrival_ms - history_.back().arrival_ms > kHistoryMs) run_start_ms_ = arrival_ms;
  history_.push_back({arrival_ms, offset});
  // The arrival just pushed is never dropped here, so front() is valid below.
  while (!history_.empty() &&
         (history_.front().arrival_ms < arrival_ms - kHistoryMs || history_.size() > kMaxHistory)) {
    history_.pop_front();
  }
  min_offset_ms_ = history_.front().offset_ms;
  for (const Arrival& a : history_) min_offset_ms_ = std::min(min_offset_ms_, a.offset_ms);

  std::vector<double>& jitter = jitter_scratch_;
  jitter.clear();
  for (const Arrival& a : history_) jitter.push_back(a.offset_ms - min_offset_ms_);
  // Zero-based rank: 150 arrivals give ceil(142.5) - 1 = 142, a single one gives 0.
  const size_t rank = std::min(jitter.size() - 1, static_cast<size_t>(std::ceil(kQuantile * jitter.size())) - 1);
  std::nth_element(jitter.begin(), jitter.begin() + static_cast<std::ptrdiff_t>(rank), jitter.end());
  const double quantile_ms = jitter[rank];

  // Peaks are set against the percentile before this arrival joined it.
  const double this_jitter = offset - min_offset_ms_;
  // required_ms_ still holds the previous result. With 20 there and 20 ms packets, the usual
  // jitter is 0 and a peak has to exceed 40 ms.
  const double usual_ms = static_cast<double>(required_ms_ - packet_ms_);
  if (this_jitter > usual_ms + kPeakPackets * packet_ms_) peaks_.push_back({arrival_ms, this_jitter});
  while (!peaks_.empty() &&
         (peaks_.front().arrival_ms < arrival_ms - kPeakHistoryMs || peaks_.size() > kMaxPeaks)) {
    peaks_.pop_front();
  }

  double required = quantile_ms + packet_ms_;
  if (peaks_found()) {
    for (const Peak& p : peaks_) required = std::max(required, p.height_ms + packet_ms_);
  }
  if (arrival_ms - run_start_ms_ < kSettleMs) required = std::max(required, static_cast<double>(settle_floor_ms_));
  required_ms_ = static_cast<int>(std::ceil(required));
  return jumped;
}

bool DelayManager::WouldBePeak(uint32_t timestamp, int64_t arrival_ms) const {
  if (history_.empty() || sample_rate_hz_ <= 0) return false;
  const int64_t unwrapped = last_unwrapped_ + static_cast<int32_t>(timestamp - last_timestamp_);
  const double offset = static_cast<double>(arrival_ms) - static_cast<double>(unwrapped) * 1000.0 / sample_rate_hz_;
  return offset - min_offset_ms_ > static_cast<double>(required_ms_ - packet_ms_) + kPeakPackets * packet_ms_;
}

void DelayManager::Reset() {
  have_timestamp_ = false;
  history_.clear();
  peaks_.clear();
  min_offset_ms_ = 0.0;
  required_ms_ = std::max(required_ms_, kInitialTargetMs);
  settle_floor_ms_ = kInitialTargetMs;
}

std::optional<int> DelayManager::CurrentDelayMs(uint32_t playout_timestamp, int64_t now_ms) const {
  if (history_.empty() || sample_rate_hz_ <= 0) return std::nullopt;
  const int64_t unwrapped = last_unwrapped_ + static_cast<int32_t>(playout_timestamp - last_timestamp_);
  const double played_ms = static_cast<double>(unwrapped) * 1000.0 / sample_rate_hz_;
  return static_cast<int>(std::lround(static_cast<double>(now_ms) - played_ms - min_offset_ms_));
}

bool DelayManager::settled() const {
  return !history_.empty() && history_.back().arrival_ms - run_start_ms_ >= kSettleMs;
}

int DelayManager::MaxAllowedMs() const {
  int limit = max_delay_ms_;
  if (maximum_delay_ms_ > 0) limit = std::min(limit, maximum_delay_ms_);
  // 50 packets of 20 ms hold 1000 ms, so the limit is 750.
  const int capacity_ms = static_cast<int>(max_packets_ * static_cast<size_t>(packet_ms_) * 3 / 4);
  return std::max(packet_ms_, std::min(limit, capacity_ms));
}

int DelayManager::Clamp(int delay_ms, int floor_ms) const {
  // The upper limit is applied last and so wins over a larger minimum.
  return std::min(std::max(delay_ms, floor_ms), MaxAllowedMs());
}

int DelayManager::TargetDelayMs() const {
  return Clamp(std::max(required_ms_, minimum_delay_ms_), packet_ms_);
}

int DelayManager::LeastRequiredDelayMs() const { return Clamp(required_ms_, packet_ms_); }

bool DelayManager::SetMinimumDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > kMaxDelayBoundMs) return false;
  if (maximum_delay_ms_ > 0 && delay_ms > maximum_delay_ms_) return false;
  minimum_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetMaximumDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > kMaxDelayBoundMs) return false;
  // 0 lifts the maximum, so only a real bound is compared with the minimum.
  if (delay_ms > 0 && delay_ms < minimum_delay_ms_) return false;
  maximum_delay_ms_ = delay_ms;
  return true;
}

}  // namespace neteq_lite
}  // namespace vesmo
