// Thins the input frames down to a target frame rate, measured over the last
// two seconds of input.
#ifndef VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_DECIMATOR_H_
#define VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_DECIMATOR_H_

#include <cstdint>

namespace vesmo {

class Clock;

class VPMVideoDecimator {
 public:
  explicit VPMVideoDecimator(Clock* clock);

  void Reset();
  void EnableTemporalDecimation(bool enable);
  void SetTargetFramerate(int frame_rate);

  // Asked once per frame, after UpdateIncomingframe_rate.
  bool DropFrame();
  void UpdateIncomingframe_rate();

  // The rate frames leave at: the target, at most the input rate.
  uint32_t GetDecimatedFrameRate();
  uint32_t Inputframe_rate();

  static constexpr int kFrameCountHistory_size = 90;
  static constexpr int64_t kFrameHistoryWindowMs = 2000;

 private:
  void ProcessIncomingframe_rate(int64_t now);

  Clock* const clock_;
  int32_t overshoot_modifier_;
  uint32_t drop_count_;
  uint32_t keep_count_;
  uint32_t target_frame_rate_;
  float incoming_frame_rate_;
  int64_t incoming_frame_times_[kFrameCountHistory_size];
  bool enable_temporal_decimation_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_PROCESSING_VIDEO_DECIMATOR_H_
