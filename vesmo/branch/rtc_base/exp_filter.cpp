/*
 * Blends each sample into one running value and then caps it.
 */
#include "vesmo/branch/rtc_base/exp_filter.h"

#include <cmath>

namespace vesmo {

void ExpFilter::Reset(float alpha) {
  alpha_ = alpha;
  filtered_ = kValueUndefined;
}

float ExpFilter::Apply(float exp, float sample) {
  if (filtered_ == kValueUndefined) {
    filtered_ = sample;
  } else {
    const float alpha = exp == 1.0f ? alpha_ : std::pow(alpha_, exp);
    filtered_ = alpha * filtered_ + (1 - alpha) * sample;
  }
  // The capped value is stored, so the next call blends from the cap.
  if (max_ != kValueUndefined && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

}  // namespace vesmo
