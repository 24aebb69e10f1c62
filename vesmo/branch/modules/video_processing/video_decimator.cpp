/*
 * Chooses frame by frame what to drop so that the rest leave at about the target rate.
 * UpdateIncomingframe_rate stamps an arrival and refreshes the measured rate; DropFrame then sets
 * that rate against the target and spreads the drops with two run counters and a carried
 * remainder. DropFrame advances those counters, so a second call for the same frame would shift
 * the pattern.
 */
#include "vesmo/branch/modules/video_processing/video_decimator.h"

#include <algorithm>
#include <cstring>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

VPMVideoDecimator::VPMVideoDecimator(Clock* clock) : clock_(clock) { Reset(); }

void VPMVideoDecimator::Reset() {
  overshoot_modifier_ = 0;
  drop_count_ = 0;
  keep_count_ = 0;
  target_frame_rate_ = 30;
  incoming_frame_rate_ = 0.0f;
  std::memset(incoming_frame_times_, 0, sizeof(incoming_frame_times_));
  enable_temporal_decimation_ = true;
}

void VPMVideoDecimator::EnableTemporalDecimation(bool enable) { enable_temporal_decimation_ = enable; }

void VPMVideoDecimator::SetTargetFramerate(int frame_rate) {
  target_frame_rate_ = static_cast<uint32_t>(std::max(0, frame_rate));
}

bool VPMVideoDecimator::DropFrame() {
  if (!enable_temporal_decimation_) return false;
  // One arrival gives no interval and so a rate of 0: the first frame passes, even with a target
  // of 0.
  if (incoming_frame_rate_ <= 0) return false;

  const uint32_t incoming_rate = static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
  if (target_frame_rate_ == 0) return true;

  bool drop = false;
  if (incoming_rate > target_frame_rate_) {
    int32_t overshoot = overshoot_modifier_ + static_cast<int32_t>(incoming_rate - target_frame_rate_);
    if (overshoot < 0) {
      overshoot = 0;
      overshoot_modifier_ = 0;
    }
    if (overshoot && 2 * overshoot < static_cast<int32_t>(incoming_rate)) {
      // Less than half the frames go: keep a run, drop one.
      if (drop_count_) {
        drop_count_ = 0;
        return true;
      }
      // 30 into 25: overshoot 5, drop_var 6, so one frame in six goes, 5 a second.
      const uint32_t drop_var = incoming_rate / static_cast<uint32_t>(overshoot);
      if (keep_count_ >= drop_var) {
        drop = true;
        overshoot_modifier_ = -(static_cast<int32_t>(incoming_rate) % overshoot) / 3;
        // The dropped frame counts as the first of the next cycle.
        keep_count_ = 1;
      } else {
        keep_count_++;
      }
    } else {
      // Half or more go: drop a run, keep one.
      keep_count_ = 0;
      const uint32_t drop_var = static_cast<uint32_t>(overshoot) / target_frame_rate_;
      if (drop_count_ < drop_var) {
        drop = true;
        drop_count_++;
      } else {
        // The remainder lengthens the next run. 30 into 12: overshoot 18 drops 1 and keeps 1,
        // carrying 6; then 24 drops 2 and keeps 1, carrying 0. Two of five frames stay, which is
        // 12 a second.
        overshoot_modifier_ = overshoot % static_cast<int32_t>(target_frame_rate_);
        drop = false;
        drop_count_ = 0;
      }
    }
  }
  return drop;
}

uint32_t VPMVideoDecimator::GetDecimatedFrameRate() {
  ProcessIncomingframe_rate(clock_->TimeInMilliseconds());
  const uint32_t incoming_rate = static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
  if (!enable_temporal_decimation_) return incoming_rate;
  return std::min(target_frame_rate_, incoming_rate);
}

uint32_t VPMVideoDecimator::Inputframe_rate() {
  ProcessIncomingframe_rate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

void VPMVideoDecimator::UpdateIncomingframe_rate() {
  const int64_t now = clock_->TimeInMilliseconds();
  // A stamp of 0 marks an empty slot.
  if (incoming_frame_times_[0] != 0) {
    for (int i = kFrameCountHistory_size - 2; i >= 0; i--) incoming_frame_times_[i + 1] = incoming_frame_times_[i];
  }
  incoming_frame_times_[0] = now;
  ProcessIncomingframe_rate(now);
}

void VPMVideoDecimator::ProcessIncomingframe_rate(int64_t now) {
  int32_t num = 0;
  int32_t frames = 0;
  // Slot 0 is the newest arrival, so this counts intervals: stamps 0, 33 and 66 at time 66 give 2
  // * 1000 / 66, about 30.3.
  for (num = 1; num < (kFrameCountHistory_size - 1); num++) {
    // Nothing older than the window counts.
    if (incoming_frame_times_[num] <= 0 || now - incoming_frame_times_[num] > kFrameHistoryWindowMs) break;
    frames++;
  }
  if (num > 1) {
    const int64_t diff = now - incoming_frame_times_[num - 1];
    // Stands when the stamps share one millisecond, where the division would be by zero.
    incoming_frame_rate_ = 1.0f;
    if (diff > 0) incoming_frame_rate_ = frames * 1000.0f / static_cast<float>(diff);
  } else {
    incoming_frame_rate_ = static_cast<float>(frames);
  }
}

}  // namespace vesmo
