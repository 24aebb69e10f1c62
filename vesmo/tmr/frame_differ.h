#pragma once

#include "vesmo/tmr/text_movie_detect.h"

namespace tmr {

// Compares two pictures; the result is the changed share.
class FrameDiffer {
 public:
  virtual ~FrameDiffer() = default;
  virtual float Diff(const Frame& current, const Frame& reference) = 0;
  virtual void SetSampleStep(int /*step*/) {}
  virtual void SetStepDecayRatio(float /*decay*/) {}
  virtual void SetRegionGrid(int /*rows*/, int /*columns*/) {}
};

}  // namespace tmr
