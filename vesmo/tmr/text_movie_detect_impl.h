#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "vesmo/tmr/frame_differ.h"
#include "vesmo/tmr/frame_region_pixel_differ.h"
#include "vesmo/tmr/text_movie_detect.h"

namespace tmr {

// Classifies one-second segments of captured frames by the share of
// examined frames that changed, and decides over the weighted last five
// segments with hysteresis. No lock of its own: the caller serialises
// Detect and SetRegionGrid (the comparer's settings are atomics).
class TextMovieDetectImpl : public TextMovieDetectInterface {
 public:
  // Monotonic time in whole milliseconds.
  using NowMsFunction = std::function<int64_t()>;

  static constexpr int64_t kSegmentMs = 1000;
  static constexpr float kDefaultChangeThreshold = 0.35f;
  static constexpr float kTextBelow = 0.2f;
  static constexpr float kMovieAbove = 0.8f;
  static constexpr int kHistorySize = 5;
  // Weight of history entry i (oldest first) is (5i + 10) / 100.
  static constexpr float kHistoryWeights[kHistorySize] = {0.10f, 0.15f, 0.20f, 0.25f, 0.30f};
  // Per grid band of a non-default grid, capped.
  static constexpr float kThresholdPerBand = 0.07f;
  static constexpr float kMaxChangeThreshold = 0.99f;

  // On the process's monotonic clock.
  TextMovieDetectImpl();
  // On the given clock (tests).
  explicit TextMovieDetectImpl(NowMsFunction now_ms);
  // With the given comparer and clock; null stands for the default.
  TextMovieDetectImpl(std::unique_ptr<FrameDiffer> differ, NowMsFunction now_ms);
  ~TextMovieDetectImpl() override;
  TextMovieDetectImpl(const TextMovieDetectImpl&) = delete;
  TextMovieDetectImpl& operator=(const TextMovieDetectImpl&) = delete;

  int Detect(const Frame& frame) override;
  int DetectWithPercent(const Frame& frame, float* seg_diff_percent, float* final_diff_percent) override;
  int SetSampleStep(int step) override;
  int SetStepDecayRatio(float decay) override;
  int SetRegionGrid(int rows, int columns) override;

  float change_threshold() const { return change_threshold_; }

 private:
  void CopyReference(const Frame& frame);

  const NowMsFunction now_ms_;
  std::unique_ptr<FrameDiffer> differ_;
  // The default comparer, which copies the reference in the same pass as it
  // compares; null when another comparer was given.
  FrameRegionPixelDiffer* region_differ_ = nullptr;
  std::vector<uint8_t> reference_buffer_;
  Frame reference_;
  int mode_ = kTextMovieModeUndecided;
  int64_t total_frame_cnt_ = 0;
  float seg_diff_percent_ = 0.0f;
  float final_diff_percent_ = 0.0f;
  std::deque<float> history_;
  int64_t segment_start_ms_ = 0;
  int32_t frames_in_seg_ = 0;
  int32_t detect_cnt_in_segement_ = 0;
  int32_t diff_cnt_in_segement_ = 0;
  float change_threshold_ = kDefaultChangeThreshold;
};

}  // namespace tmr
