/*
 * Finds how far an output signal lags behind its input and how closely the two match at that lag.
 * The whole-signal and windowed entry points both build running sums of squares, then hand them to
 * one peak search, which gets the products for the lags from a single FFT correlation and divides
 * each by the energy of the overlapping samples. A positive lag means the output comes later. The
 * level measurement decides which windows are loud enough to compare.
 */
#include "vesmo/testing/audio_correlation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace vesmo {
namespace test {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 transform; the size is a power of two.
void Fft(std::vector<Complex>* values, bool inverse) {
  std::vector<Complex>& a = *values;
  const size_t n = a.size();
  // Bit-reversal reordering: j counts up from the top bit, so for n = 8, i = 1, 2, 3 gives j = 4,
  // 2, 6. The i < j test swaps each pair once; swapping again would undo it.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2 * M_PI / static_cast<double>(length) * (inverse ? 1 : -1);
    const Complex step(std::cos(angle), std::sin(angle));
    for (size_t start = 0; start < n; start += length) {
      Complex w(1.0);
      for (size_t k = 0; k < length / 2; ++k) {
        const Complex even = a[start + k];
        const Complex odd = a[start + k + length / 2] * w;
        a[start + k] = even + odd;
        a[start + k + length / 2] = even - odd;
        w *= step;
      }
    }
  }
  // Without this division a forward and inverse pair would return the signal multiplied by n.
  if (inverse) {
    for (Complex& value : a) value /= static_cast<double>(n);
  }
}

// sum over n of x[n] * y[n + lag] (zero outside both signals), circularly
// indexed: lag j at j mod size, for -x.size() < j < y.size().
std::vector<double> CrossCorrelation(std::span<const int16_t> x, std::span<const int16_t> y) {
  // Padding to the combined length keeps negative and positive lags from sharing a slot. With
  // sizes 3 and 4, n is 8: lags 0 to 3 use slots 0 to 3, and lag -2 uses slot 6.
  size_t n = 1;
  while (n < x.size() + y.size()) n <<= 1;
  std::vector<Complex> fx(n), fy(n);
  for (size_t i = 0; i < x.size(); ++i) fx[i] = x[i];
  for (size_t i = 0; i < y.size(); ++i) fy[i] = y[i];
  Fft(&fx, false);
  Fft(&fy, false);
  // The conjugate makes this a correlation instead of a convolution; putting it on x rather than y
  // is what makes a positive lag mean a later y.
  for (size_t i = 0; i < n; ++i) fy[i] *= std::conj(fx[i]);
  Fft(&fy, true);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = fy[i].real();
  return out;
}

// Entry i holds the energy of the first i samples, so the energy of [a, b) is prefix[b] -
// prefix[a]. The extra leading zero lets a be 0.
std::vector<double> PrefixSquares(std::span<const int16_t> samples) {
  std::vector<double> prefix(samples.size() + 1, 0.0);
  for (size_t i = 0; i < samples.size(); ++i) prefix[i + 1] = prefix[i] + static_cast<double>(samples[i]) * samples[i];
  return prefix;
}

// The peak over lags [lag_lo, lag_hi] of input window [a, b) against the
// output, each lag over the samples both signals have there; lags covering
// fewer than min_overlap samples are left out.
CorrelationPeak Peak(std::span<const int16_t> input, std::span<const int16_t> output, const std::vector<double>& px,
                     const std::vector<double>& py, int64_t a, int64_t b, int64_t lag_lo, int64_t lag_hi,
                     int64_t min_overlap, bool* found) {
  *found = false;
  CorrelationPeak best;
  // Starting below any real correlation lets a lag with a zero or negative result still count as
  // found.
  best.correlation = -std::numeric_limits<double>::infinity();
  const int64_t ny = static_cast<int64_t>(output.size());
  // The output stretch any lag can reach.
  const int64_t y_start = std::clamp<int64_t>(a + lag_lo, 0, ny);
  const int64_t y_end = std::clamp<int64_t>(b + lag_hi, 0, ny);
  if (y_end <= y_start) return CorrelationPeak();
  const std::vector<double> sums =
      CrossCorrelation(input.subspan(static_cast<size_t>(a), static_cast<size_t>(b - a)),
                       output.subspan(static_cast<size_t>(y_start), static_cast<size_t>(y_end - y_start)));
  for (int64_t lag = lag_lo; lag <= lag_hi; ++lag) {
    // Keeps n inside the window and n + lag inside the output stretch. For a window [1000, 2000),
    // an output of 1500 samples and lag 100, n runs from 1000 to 1400.
    const int64_t n_lo = std::max(a, y_start - lag);
    const int64_t n_hi = std::min(b, y_end - lag);
    if (n_hi - n_lo < std::max<int64_t>(min_overlap, 1)) continue;
    // x[n] against y[n + lag]: the transform's lag is a + lag - y_start.
    const int64_t size = static_cast<int64_t>(sums.size());
    // The remainder of a negative number is negative in C++, hence the second step. With a = 0,
    // y_start = 0, lag = -3 and size 16, the index is 13.
    const double numerator = sums[static_cast<size_t>(((a + lag - y_start) % size + size) % size)];
    // The prefix tables use positions in the full signals, unlike sums, which is relative to the
    // cut stretches.
    const double ex = px[n_hi] - px[n_lo];
    const double ey = py[n_hi + lag] - py[n_lo + lag];
    // Dividing by both energies removes the effect of gain, so a scaled copy scores about 1.
    // Silence on either side scores 0 instead of dividing by zero.
    const double correlation = ex > 0 && ey > 0 ? numerator / std::sqrt(ex * ey) : 0.0;
    // The strict comparison keeps the smallest lag on a tie.
    if (correlation > best.correlation) {
      best.correlation = correlation;
      best.lag_samples = static_cast<int>(lag);
      *found = true;
    }
  }
  return *found ? best : CorrelationPeak();
}

}  // namespace

// Level relative to a constant amplitude of 32768: a constant 16384 gives about -6.02. Empty or
// all-zero input gives minus infinity, which falls below any finite threshold.
double RmsDbfs(std::span<const int16_t> samples) {
  double sum = 0.0;
  for (int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  if (samples.empty() || sum <= 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sum / static_cast<double>(samples.size()) / (32768.0 * 32768.0));
}

CorrelationPeak PeakCorrelation(std::span<const int16_t> input, std::span<const int16_t> output, int sample_rate_hz,
                                int max_lag_ms) {
  if (input.empty() || output.empty() || sample_rate_hz <= 0 || max_lag_ms < 0) return CorrelationPeak();
  // Widened before multiplying, since 48000 Hz times 60000 ms would overflow 32 bits. Searching
  // from 0 to this limit means an output that runs ahead of the input is not matched at its true
  // offset.
  const int64_t max_lag = static_cast<int64_t>(sample_rate_hz) * max_lag_ms / 1000;
  const std::vector<double> px = PrefixSquares(input);
  const std::vector<double> py = PrefixSquares(output);
  bool found = false;
  // A lag where the two share only a few samples would correlate near 1 by
  // chance (one sample always does), so it needs half the shorter signal.
  const int64_t min_overlap = static_cast<int64_t>(std::min(input.size(), output.size()) / 2);
  return Peak(input, output, px, py, 0, static_cast<int64_t>(input.size()), 0, max_lag, min_overlap, &found);
}

std::vector<WindowCorrelation> PerSecondCorrelation(std::span<const int16_t> input,
                                                    std::span<const int16_t> output, int sample_rate_hz,
                                                    int overall_lag_samples, int search_ms, double min_rms_dbfs) {
  return PerWindowCorrelation(input, output, sample_rate_hz, overall_lag_samples, 1000, search_ms, min_rms_dbfs);
}

// Splits the input into back-to-back windows and searches around the overall lag in each, so drift
// shows up as a changing lag. A partial window at the end is dropped. Quiet windows and those
// without enough overlapping output are skipped, but the stored index still counts them, so
// indices can have gaps.
std::vector<WindowCorrelation> PerWindowCorrelation(std::span<const int16_t> input,
                                                    std::span<const int16_t> output, int sample_rate_hz,
                                                    int overall_lag_samples, int window_ms, int search_ms,
                                                    double min_rms_dbfs) {
  std::vector<WindowCorrelation> windows;
  const int64_t window = static_cast<int64_t>(sample_rate_hz) * window_ms / 1000;
  if (sample_rate_hz <= 0 || search_ms < 0 || window <= 0) return windows;
  const int64_t search = static_cast<int64_t>(sample_rate_hz) * search_ms / 1000;
  const std::vector<double> px = PrefixSquares(input);
  const std::vector<double> py = PrefixSquares(output);
  for (int64_t a = 0; a + window <= static_cast<int64_t>(input.size()); a += window) {
    const auto samples = input.subspan(static_cast<size_t>(a), static_cast<size_t>(window));
    if (RmsDbfs(samples) < min_rms_dbfs) continue;
    bool found = false;
    const CorrelationPeak peak = Peak(input, output, px, py, a, a + window, overall_lag_samples - search,
                                      overall_lag_samples + search, window / 2, &found);
    if (!found) continue;
    windows.push_back({static_cast<size_t>(a / window), peak});
  }
  return windows;
}

// The share is taken over the windows present in the list, so skipped ones do not lower it: 3 of 4
// at or above the threshold gives 0.75. An empty list gives 0 rather than dividing by zero.
double ShareAtLeast(const std::vector<WindowCorrelation>& windows, double threshold) {
  if (windows.empty()) return 0.0;
  const auto count = std::count_if(windows.begin(), windows.end(),
                                   [threshold](const WindowCorrelation& w) { return w.peak.correlation >= threshold; });
  return static_cast<double>(count) / static_cast<double>(windows.size());
}

}  // namespace test
}  // namespace vesmo
