#pragma once

// The level 0-100 that the speaker and microphone tests report for the
// average power of channel 0 in dBFS (-160..0).

#include <cmath>

namespace mervo {

inline int deviceTestLevel(float power) {
  const float amplitude = static_cast<float>(std::pow(10.0, static_cast<double>(power) * 0.05));
  const float level = amplitude * 200.0f - 20.0f + (power + 160.0f) * 100.0f / 160.0f;
  // Truncation toward zero, then the clamp; a level that is no number is none.
  if (!(level >= 1.0f)) return 0;
  if (level >= 101.0f) return 100;
  return static_cast<int>(level);
}

}  // namespace mervo
