/*
 * Keeps a map of sequence numbers that were skipped, each with an estimated timestamp, and answers
 * which of them are worth requesting again. Received packets add or remove entries; the playout
 * position and the list size prune them through LimitList. GetNackList then filters by round trip
 * without changing the map. Distances are signed differences of unsigned values, so they hold
 * across wraparound.
 */
#include "vesmo/branch/modules/audio_coding/nack_tracker.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace vesmo {

namespace {

// A jump this far ahead is a new stream, not a loss.
constexpr uint16_t kMaxSequenceJump = 1000;

// How many numbers newer a is than b (negative when older).
int SequenceDistance(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

}  // namespace

NackTracker::NackTracker(size_t max_nack_list_size) : max_nack_list_size_(max_nack_list_size) {}

void NackTracker::SetMaxNackListSize(size_t max_nack_list_size) {
  max_nack_list_size_ = max_nack_list_size;
  LimitList();
}

void NackTracker::UpdateSampleRate(int sample_rate_hz) {
  // Other values are ignored because TimeToPlayMs divides by the rate.
  if (sample_rate_hz > 0) sample_rate_hz_ = sample_rate_hz;
}

void NackTracker::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_received_) {
    any_received_ = true;
    newest_sequence_number_ = sequence_number;
    newest_timestamp_ = timestamp;
    return;
  }
  const int ahead = SequenceDistance(sequence_number, newest_sequence_number_);
  if (ahead <= 0) {
    // Late, reordered or retransmitted: no longer missing.
    missing_.erase(sequence_number);
    return;
  }
  if (ahead > kMaxSequenceJump) {
    missing_.clear();
  } else {
    // Unsigned subtraction survives a timestamp wrap. With 2 at 1920 and then 5 at 4800 the step
    // is 2880, so 3 is put at 2880 and 4 at 3840.
    const uint32_t step_total = timestamp - newest_timestamp_;
    // The numbers in between were lost on the way (or are still coming);
    // their timestamps are spread evenly over the gap.
    for (int k = 1; k < ahead; ++k) {
      const uint16_t missing = static_cast<uint16_t>(newest_sequence_number_ + k);
      const uint32_t estimated =
          newest_timestamp_ + static_cast<uint32_t>(static_cast<uint64_t>(step_total) * k / ahead);
      missing_[missing] = {estimated};
    }
  }
  newest_sequence_number_ = sequence_number;
  newest_timestamp_ = timestamp;
  LimitList();
}

void NackTracker::UpdatePlayoutTimestamp(uint32_t timestamp) {
  playout_timestamp_ = timestamp;
  LimitList();
}

int64_t NackTracker::TimeToPlayMs(uint32_t timestamp) const {
  if (!playout_timestamp_) return INT64_MAX;
  const int32_t ahead = static_cast<int32_t>(timestamp - *playout_timestamp_);
  return static_cast<int64_t>(ahead) * 1000 / sample_rate_hz_;
}

void NackTracker::LimitList() {
  for (auto it = missing_.begin(); it != missing_.end();) {
    const int behind = SequenceDistance(newest_sequence_number_, it->first);
    // The bound is a distance, not a count: with size 15 and newest 130, the numbers 115 to 129
    // may stay.
    const bool too_old = behind <= 0 || static_cast<size_t>(behind) > max_nack_list_size_;
    // Division truncates toward zero, so a packet less than 1 ms late counts as 0 here and stays,
    // yet GetNackList leaves it out even for a round trip of 0.
    const bool played = playout_timestamp_ && TimeToPlayMs(it->second.estimated_timestamp) < 0;
    it = too_old || played ? missing_.erase(it) : std::next(it);
  }
}

std::vector<uint16_t> NackTracker::GetNackList(int64_t round_trip_time_ms) const {
  std::vector<std::pair<int, uint16_t>> listed;  // (distance behind the newest, number)
  for (const auto& [number, missing] : missing_) {
    if (TimeToPlayMs(missing.estimated_timestamp) > round_trip_time_ms) {
      listed.emplace_back(SequenceDistance(newest_sequence_number_, number), number);
    }
  }
  // The map is ordered by plain value, which puts 2 before 65534 after a wrap; sorting by distance
  // puts 65534 first.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uint16_t> list;
  list.reserve(listed.size());
  for (const auto& entry : listed) list.push_back(entry.second);
  return list;
}

void NackTracker::Reset() {
  any_received_ = false;
  newest_sequence_number_ = 0;
  newest_timestamp_ = 0;
  playout_timestamp_.reset();
  missing_.clear();
}

}  // namespace vesmo
