#pragma once

// Tones for the capture tests and a measurement of what comes out.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace vesmo {
namespace test {

// Interleaved tones: channel c carries frequency_hz at amplitudes[c].
inline std::vector<int16_t> Tone(int rate_hz, double frequency_hz, const std::vector<double>& amplitudes,
                                 size_t frames) {
  const size_t channels = amplitudes.size();
  std::vector<int16_t> out(frames * channels);
  for (size_t n = 0; n < frames; ++n) {
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz;
    for (size_t c = 0; c < channels; ++c) {
      out[n * channels + c] = static_cast<int16_t>(std::lround(amplitudes[c] * std::sin(phase)));
    }
  }
  return out;
}

// A least-squares fit of one sinusoid at frequency_hz: its amplitude and how
// far everything else (other frequencies, distortion, noise) lies below it.
struct ToneFit {
  double amplitude = 0.0;
  double snr_db = 0.0;
};

inline ToneFit FitTone(std::span<const int16_t> x, int rate_hz, double frequency_hz) {
  double s = 0.0;
  double c = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz;
    s += x[n] * std::sin(phase);
    c += x[n] * std::cos(phase);
  }
  s *= 2.0 / static_cast<double>(x.size());
  c *= 2.0 / static_cast<double>(x.size());
  double fitted_power = 0.0;
  double residual_power = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz;
    const double fitted = s * std::sin(phase) + c * std::cos(phase);
    fitted_power += fitted * fitted;
    residual_power += (x[n] - fitted) * (x[n] - fitted);
  }
  return {std::hypot(s, c), 10.0 * std::log10(fitted_power / std::max(residual_power, 1e-9))};
}

}  // namespace test
}  // namespace vesmo
