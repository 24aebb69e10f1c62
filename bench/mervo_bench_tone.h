// A 1 kHz stereo tone, left and right apart in level and phase, as the audio
// benchmarks feed it to both of their sides.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mervo_bench {

inline std::vector<int16_t> StereoTone(int rate, size_t frames) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<int16_t> samples(2 * frames);
  for (size_t n = 0; n < frames; ++n) {
    const double phase = 2 * kPi * 1000.0 * static_cast<double>(n) / rate;
    samples[2 * n] = static_cast<int16_t>(std::lround(16000 * std::sin(phase)));
    samples[2 * n + 1] = static_cast<int16_t>(std::lround(9000 * std::sin(phase + 1.0)));
  }
  return samples;
}

}  // namespace mervo_bench
