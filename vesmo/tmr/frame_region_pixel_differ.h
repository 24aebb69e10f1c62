#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "vesmo/tmr/frame_differ.h"

namespace tmr {

// Splits the picture into a grid of regions and samples each region on
// concentric rectangle outlines whose spacing shrinks from ring to ring. The
// settings are atomics, so they may change from another thread while a
// comparison runs; one comparison reads each of them once.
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
  // Diff, and copies current.length bytes of the current frame to
  // reference_bytes. When that is the reference's own buffer (of that
  // length), each row is copied over the reference as soon as it is compared.
  float DiffAndCopy(const Frame& current, const Frame& reference, uint8_t* reference_bytes);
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

  // The comparison written out outline by outline, on settings given. The
  // fallback where a pixel lies on more outlines than the sampling plan can
  // weigh (bands only a few pixels wide), and the yardstick of its tests.
  static float DiffByOutlines(const Frame& current, const Frame& reference, int rows, int columns, int step,
                              float decay);

 private:
  // Which pixels of a band-sized region are compared and how often (a pixel
  // can lie on two outlines): one weight per pixel, the same for every
  // region, rebuilt when the band size or the sampling settings change.
  struct SamplePlan {
    int band_height = -1;
    int band_width = -1;
    int step = 0;
    float decay = 0.0f;
    bool fits = true;      // every weight fits a byte
    int64_t compared = 0;  // per region
    std::vector<uint8_t> weights;
    std::vector<int64_t> row_offset;  // start of each band row in weights
    std::vector<int> row_begin;       // first and past the last weighed column of each band row
    std::vector<int> row_end;
    int max_weight = 0;
  };

  float Compare(const Frame& current, const Frame& reference, uint8_t* copy_to);
  const SamplePlan& PlanFor(int band_height, int band_width, int step, float decay);

  std::atomic<int> step_{kDefaultSampleStep};
  std::atomic<float> decay_{kDefaultStepDecayRatio};
  std::atomic<int> rows_{kDefaultRegionRows};
  std::atomic<int> columns_{kDefaultRegionColumns};

  // Used by the comparing thread only.
  SamplePlan plan_;
  std::vector<int64_t> changed_;
  std::vector<uint64_t> lanes_;
};

}  // namespace tmr
