#pragma once

namespace vesmo {

// Exponential filter: the first sample becomes the filtered value; later
// ones give filtered = a^exp * filtered + (1 - a^exp) * sample, with a the
// filter's alpha and exp the sample's exponent (e.g. the milliseconds since
// the previous sample). An optional maximum caps the filtered value.
class ExpFilter {
 public:
  static constexpr float kValueUndefined = -1.0f;

  explicit ExpFilter(float alpha, float max = kValueUndefined) : alpha_(alpha), max_(max) {}

  // Forgets the filtered value and sets a new alpha.
  void Reset(float alpha);
  float Apply(float exp, float sample);
  // kValueUndefined before the first sample.
  float filtered() const { return filtered_; }
  void UpdateBase(float alpha) { alpha_ = alpha; }

 private:
  float alpha_;
  float filtered_ = kValueUndefined;
  const float max_;
};

}  // namespace vesmo
