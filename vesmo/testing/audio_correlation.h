#pragma once

// How well a decoded signal keeps the shape of its input: the largest
// normalised cross-correlation over a range of delays of the output, overall
// and per second. Both signals are mono, at the same rate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesmo {
namespace test {

struct CorrelationPeak {
  double correlation = 0.0;  // -1..1; 0 when nothing overlaps
  int lag_samples = 0;       // how much later the output carries the input
};

// Over output lags 0..max_lag_ms, the lag whose normalised cross-correlation
// of input[n] against output[n + lag] (over the samples both have, at least
// half the shorter of the two) is largest.
CorrelationPeak PeakCorrelation(std::span<const int16_t> input, std::span<const int16_t> output, int sample_rate_hz,
                                int max_lag_ms = 500);

struct WindowCorrelation {
  size_t second = 0;  // window index: input samples [second, second + 1) windows
  CorrelationPeak peak;
};

// As PerSecondCorrelation below, over windows of window_ms: short windows
// tell an isolated dropout (it spoils one of them) from sound that is wrong
// throughout.
std::vector<WindowCorrelation> PerWindowCorrelation(std::span<const int16_t> input,
                                                    std::span<const int16_t> output, int sample_rate_hz,
                                                    int overall_lag_samples, int window_ms, int search_ms = 200,
                                                    double min_rms_dbfs = -40.0);

// Per one-second window of the input, the peak over lags within search_ms of
// overall_lag_samples. Windows whose input RMS lies below min_rms_dbfs (dB
// relative to full scale) are left out: a correlation of near silence means
// nothing. So are windows the output covers for less than half their length.
std::vector<WindowCorrelation> PerSecondCorrelation(std::span<const int16_t> input,
                                                    std::span<const int16_t> output, int sample_rate_hz,
                                                    int overall_lag_samples, int search_ms = 200,
                                                    double min_rms_dbfs = -40.0);

// The share (0..1) of windows whose peak reaches threshold; 0 for none.
double ShareAtLeast(const std::vector<WindowCorrelation>& windows, double threshold);

// RMS of the samples in dB relative to full scale (32768); -inf for silence.
double RmsDbfs(std::span<const int16_t> samples);

}  // namespace test
}  // namespace vesmo
