#pragma once

#include <atomic>

#include "vesmo/tmr/frame_differ.h"

namespace tmr {

// Splits the picture into a grid of regions and samples each region on
// concentric rectangle outlines whose spacing shrinks from ring to ring. The
// settings are atomics, so they may change from another thread while a
// comparison runs.
class FrameRegionPixelDiffer : public FrameDiffer {
 public:
  static constexpr int kDefaultSampleStep = 10;
  static constexpr float kDefaultStepDecayRatio = 0.95f;
  static constexpr int kDefaultRegionRows = 5;
  static constexpr int kDefaultRegionColumns = 5;

  FrameRegionPixelDiffer() = default;
  FrameRegionPixelDiffer(const FrameRegionPixelDiffer&) = delete;
  FrameRegionPixelDiffer& operator=(const FrameRegionPixelDiffer&) = delete;

  // 1.0 when the two pictures differ in size, not a number when nothing
  // was compared. Grids other than 5 x 5 may give more than 1.
  float Diff(const Frame& current, const Frame& reference) override;
  // 1 or less compares every pixel; 0 or negative is stored as 1.
  void SetSampleStep(int step) override;
  // Stored as given; within 0.999..1.001 the step stays constant.
  void SetStepDecayRatio(float decay) override;
  // 0 or negative is stored as 1.
  void SetRegionGrid(int rows, int columns) override;

  int sample_step() const { return step_.load(); }
  float step_decay_ratio() const { return decay_.load(); }
  int region_rows() const { return rows_.load(); }
  int region_columns() const { return columns_.load(); }

 private:
  std::atomic<int> step_{kDefaultSampleStep};
  std::atomic<float> decay_{kDefaultStepDecayRatio};
  std::atomic<int> rows_{kDefaultRegionRows};
  std::atomic<int> columns_{kDefaultRegionColumns};
};

}  // namespace tmr
