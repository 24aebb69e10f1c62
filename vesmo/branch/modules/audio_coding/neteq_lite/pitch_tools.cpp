/*
 * Finds the pitch period of 16-bit audio and uses it to shorten, lengthen or continue the signal
 * without audible jumps. The search works on a mono sum: a coarse pass over decimated samples
 * picks a lag, and a second pass refines it at the full rate. Accelerate and PreemptiveExpand
 * share one gate that decides whether a block may change, then join its first two periods with a
 * cross-fade. PitchExpander needs Start first, which stores the last period of the history;
 * Generate then loops over it while the gain falls. Scratch buffers are passed down so that
 * repeated calls reuse their memory.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/pitch_tools.h"

#include <algorithm>
#include <cmath>

namespace vesmo {
namespace neteq_lite {

namespace {

// The search runs on the signal decimated to about this rate, then refines
// at the full rate.
constexpr int kSearchRateHz = 8000;

// Clamping comes before the conversion because a value outside the 16-bit range would not survive
// the cast.
int16_t Saturate(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

// Reads 2 * period samples from x, so the caller must bound the lag. Dividing by both energies
// makes the result independent of level, between -1 and 1 apart from rounding.
double Correlation(const float* x, size_t period) {
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (size_t i = 0; i < period; ++i) {
    xy += static_cast<double>(x[i]) * x[i + period];
    xx += static_cast<double>(x[i]) * x[i];
    yy += static_cast<double>(x[i + period]) * x[i + period];
  }
  // A silent half has no energy to divide by, and counts as uncorrelated.
  if (xx <= 0.0 || yy <= 0.0) return 0.0;
  return xy / std::sqrt(xx * yy);
}

// The pitch period to cut or insert in a block, or 0 when it should stay.
size_t StretchPeriod(const std::vector<int16_t>& block, size_t channels, int sample_rate_hz, PitchScratch* scratch) {
  const size_t n = block.size() / channels;
  MonoOf(block.data(), n, channels, &scratch->mono);
  const PitchEstimate pitch = EstimatePitch(scratch->mono, sample_rate_hz, scratch);
  if (pitch.period == 0) return 0;
  // Measures just the two periods that the cross-fade will touch. A weak correlation is tolerated
  // when their RMS is at most 200, since a poor join is hard to hear there.
  const double energy = MeanSquare(block.data(), 2 * pitch.period * channels);
  if (pitch.correlation < kVoicedCorrelation && energy > kQuietMeanSquare) return 0;
  return pitch.period;
}

}  // namespace

std::vector<float> MonoOf(const int16_t* interleaved, size_t samples_per_channel, size_t channels) {
  std::vector<float> mono;
  MonoOf(interleaved, samples_per_channel, channels, &mono);
  return mono;
}

// The sum is not divided by the channel count: the correlation is normalised, so a common scale
// cancels out.
void MonoOf(const int16_t* interleaved, size_t samples_per_channel, size_t channels, std::vector<float>* mono) {
  mono->resize(samples_per_channel);
  for (size_t i = 0; i < samples_per_channel; ++i) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    (*mono)[i] = sum;
  }
}

double MeanSquare(const int16_t* samples, size_t count) {
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum / static_cast<double>(count);
}

PitchEstimate EstimatePitch(const std::vector<float>& mono, int sample_rate_hz) {
  PitchScratch scratch;
  return EstimatePitch(mono, sample_rate_hz, &scratch);
}

PitchEstimate EstimatePitch(const std::vector<float>& mono, int sample_rate_hz, PitchScratch* scratch) {
  PitchEstimate best;
  if (sample_rate_hz <= 0) return best;
  const size_t min_period = static_cast<size_t>(kMinPitchMs * sample_rate_hz / 1000.0);
  // Two whole periods must fit in the signal. At 16 kHz the range is 40 to 240 samples, but a
  // block of 320 lowers the upper end to 160.
  const size_t max_period = std::min(static_cast<size_t>(kMaxPitchMs * sample_rate_hz / 1000.0), mono.size() / 2);
  if (min_period == 0 || max_period < min_period) return best;

  // Coarse search on a decimated copy.
  const size_t factor = std::max(1, sample_rate_hz / kSearchRateHz);
  std::vector<float>& coarse = scratch->coarse;
  // A tail shorter than factor samples is dropped, so the summing loop below stays within mono.
  coarse.resize(mono.size() / factor);
  for (size_t i = 0; i < coarse.size(); ++i) {
    float sum = 0.0f;
    for (size_t k = 0; k < factor; ++k) sum += mono[i * factor + k];
    coarse[i] = sum;
  }
  // The shortest lag that correlates about as well as the best: multiples
  // of the period correlate as well as the period itself.
  constexpr double kOctaveTolerance = 0.05;
  const size_t first_lag = std::max<size_t>(1, min_period / factor);
  std::vector<double>& correlations = scratch->correlations;
  correlations.clear();
  // The first bound keeps the lag within the pitch range, the second keeps Correlation within the
  // coarse copy.
  for (size_t t = first_lag; t * factor <= max_period && 2 * t <= coarse.size(); ++t) {
    correlations.push_back(Correlation(coarse.data(), t));
  }
  if (correlations.empty()) return best;
  const double highest = *std::max_element(correlations.begin(), correlations.end());
  size_t coarse_best = 0;
  for (size_t k = 0; k < correlations.size(); ++k) {
    // With correlations of 0.97 at lag 40 and 0.99 at lag 80, lag 40 is taken, as 0.97 is above
    // 0.94. The highest value passes this test itself, so a lag is found whenever the list has
    // entries.
    if (correlations[k] >= highest - kOctaveTolerance) {
      // The local peak from here on.
      while (k + 1 < correlations.size() && correlations[k + 1] > correlations[k]) ++k;
      coarse_best = first_lag + k;
      break;
    }
  }
  if (coarse_best == 0) return best;

  // Refinement at the full rate around it.
  const size_t centre = coarse_best * factor;
  // One coarse step to either side covers what decimation blurred: at 48 kHz the factor is 6, so a
  // centre of 240 searches 234 to 246. The comparison with factor keeps the unsigned subtraction
  // from reaching zero or wrapping.
  const size_t from = std::max(min_period, centre > factor ? centre - factor : 1);
  const size_t to = std::min(max_period, centre + factor);
  // Lies below any possible correlation, so the first lag tried replaces it even when that one is
  // negative.
  best.correlation = -2.0;
  for (size_t t = from; t <= to; ++t) {
    const double c = Correlation(mono.data(), t);
    if (c > best.correlation) {
      best.correlation = c;
      best.period = t;
    }
  }
  if (best.period == 0) best.correlation = 0.0;
  return best;
}

void CrossFade(const int16_t* from, const int16_t* to, size_t samples_per_channel, size_t channels, int16_t* out) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    // The weight stays strictly between 0 and 1, as the neighbouring samples already stand for the
    // pure ends. Three samples get 0.25, 0.5 and 0.75.
    const double w = static_cast<double>(i + 1) / static_cast<double>(samples_per_channel + 1);
    for (size_t c = 0; c < channels; ++c) {
      const size_t k = i * channels + c;
      out[k] = Saturate(from[k] * (1.0 - w) + to[k] * w);
    }
  }
}

bool Accelerate(std::vector<int16_t>& block, size_t channels, int sample_rate_hz, size_t* removed,
                PitchScratch* scratch) {
  PitchScratch local;
  if (scratch == nullptr) scratch = &local;
  *removed = 0;
  const size_t period = StretchPeriod(block, channels, sample_rate_hz, scratch);
  if (period == 0) return false;
  // A B C becomes fade(A -> B) C.
  const size_t width = period * channels;
  std::vector<int16_t>& faded = scratch->faded;
  faded.resize(width);
  CrossFade(block.data(), block.data() + width, period, channels, faded.data());
  // The fade overwrites B, and erasing A then moves it to the front. It starts close to A,
  // matching what played before the block, and ends close to B, matching C. With a period of 80,
  // 320 samples become 240.
  std::copy(faded.begin(), faded.end(), block.begin() + static_cast<std::ptrdiff_t>(width));
  block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(width));
  *removed = period;
  return true;
}

bool PreemptiveExpand(std::vector<int16_t>& block, size_t channels, int sample_rate_hz, size_t* added,
                      PitchScratch* scratch) {
  PitchScratch local;
  if (scratch == nullptr) scratch = &local;
  *added = 0;
  const size_t period = StretchPeriod(block, channels, sample_rate_hz, scratch);
  if (period == 0) return false;
  // A B C becomes A fade(B -> A) B C.
  const size_t width = period * channels;
  std::vector<int16_t>& faded = scratch->faded;
  faded.resize(width);
  // The fade runs from B to A because it follows A, where B used to come, and precedes B, where A
  // used to.
  CrossFade(block.data() + width, block.data(), period, channels, faded.data());
  // The fade has to sit in its own buffer, since the insertion moves the samples of the block.
  block.insert(block.begin() + static_cast<std::ptrdiff_t>(width), faded.begin(), faded.end());
  *added = period;
  return true;
}

void PitchExpander::Start(const std::vector<int16_t>& history, size_t channels, int sample_rate_hz) {
  // The state is cleared before any early return, so a failed start leaves period_ at 0 and
  // Generate writes zeros instead of an old cycle.
  channels_ = std::max<size_t>(1, channels);
  cycle_.clear();
  period_ = 0;
  position_ = 0;
  gain_ = 0.0;
  silent_ = true;
  const size_t n = history.size() / channels_;
  const size_t window = std::min(n, static_cast<size_t>(2 * kMaxPitchMs * sample_rate_hz / 1000.0));
  if (window == 0 || sample_rate_hz <= 0) return;
  // The period that ends the history: search the reversed latest window.
  const int16_t* latest = history.data() + (n - window) * channels_;
  std::vector<float>& mono = scratch_.mono;
  MonoOf(latest, window, channels_, &mono);
  // EstimatePitch compares the first two periods of its input, so reversing puts the newest
  // samples where it looks.
  std::reverse(mono.begin(), mono.end());
  const PitchEstimate pitch = EstimatePitch(mono, sample_rate_hz, &scratch_);
  period_ = pitch.period;
  if (period_ == 0) return;
  // The period is at most half the window, so the history holds this many samples.
  cycle_.assign(history.end() - static_cast<std::ptrdiff_t>(period_ * channels_), history.end());
  silent_ = MeanSquare(cycle_.data(), cycle_.size()) < 1.0;
  gain_ = 1.0;
  hold_left_ = static_cast<size_t>(sample_rate_hz) * kHoldMs / 1000;
  // The gain lost per sample: at 16 kHz the level holds for 160 samples, then falls by 1/1120 a
  // sample for 70 ms.
  fade_step_ = 1000.0 / (static_cast<double>(sample_rate_hz) * kFadeMs);
}

void PitchExpander::Generate(size_t samples_per_channel, int16_t* out) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    for (size_t c = 0; c < channels_; ++c) {
      out[i * channels_ + c] = period_ == 0 ? 0 : Saturate(cycle_[position_ * channels_ + c] * gain_);
    }
    if (period_ == 0) continue;
    // The position carries over between calls, so consecutive blocks join without a phase jump.
    position_ = (position_ + 1) % period_;
    if (hold_left_ > 0) {
      --hold_left_;
    } else {
      gain_ -= fade_step_;
      // Repeated subtraction may end a rounding error away from zero; snapping it lets faded()
      // turn true and stops the gain from going negative.
      if (gain_ < 1e-9) gain_ = 0.0;
    }
  }
}

}  // namespace neteq_lite
}  // namespace vesmo
