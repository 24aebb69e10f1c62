/*
 * Runs one biquad per channel in place over the lowest band of the capture audio. Initialize
 * derives the coefficients and sizes the per-channel history that ProcessCaptureAudio carries from
 * frame to frame. Enable and is_enabled take the capture lock themselves, while the other two rely
 * on the caller holding it.
 */
#include "vesmo/modules/audio_processing/high_pass_filter_impl.h"

#include <algorithm>
#include <cmath>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/audio_processing/audio_buffer.h"

namespace vesmo {

HighPassFilterImpl::HighPassFilterImpl(const CriticalSection* crit_capture) : crit_capture_(crit_capture) {}
HighPassFilterImpl::~HighPassFilterImpl() = default;

int HighPassFilterImpl::Enable(bool enable) {
  CritScope capture(crit_capture_);
  // Only an off-to-on switch clears the history, so enabling twice does not disturb a running
  // filter.
  if (enable && !enabled_) {
    for (State& s : states_) s = State();
  }
  enabled_ = enable;
  return AudioProcessing::kNoError;
}

bool HighPassFilterImpl::is_enabled() const {
  CritScope capture(crit_capture_);
  return enabled_;
}

void HighPassFilterImpl::Initialize(size_t num_channels, int sample_rate_hz) {
  // Bilinear-transform biquad, Q = 1/sqrt(2).
  const double w0 = 2.0 * M_PI * kCutoffHz / sample_rate_hz;
  const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
  const double cosw = std::cos(w0);
  const double a0 = 1.0 + alpha;
  // b0 + b1 + b2 is zero, so a constant offset decays to nothing. At 16000 Hz, b0 is about 0.978
  // and b1 about -1.956.
  b0_ = (1.0 + cosw) / 2.0 / a0;
  b1_ = -(1.0 + cosw) / a0;
  b2_ = b0_;
  a1_ = -2.0 * cosw / a0;
  a2_ = (1.0 - alpha) / a0;
  states_.assign(num_channels, State());
}

void HighPassFilterImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!enabled_) return;
  // Before Initialize there are no states, so no channel is filtered.
  const size_t channels = std::min(audio->num_channels(), states_.size());
  for (size_t ch = 0; ch < channels; ++ch) {
    State& s = states_[ch];
    float* x = audio->split_bands_f(ch)[kBand0To8kHz];
    for (size_t i = 0; i < audio->num_frames_per_band(); ++i) {
      const double in = x[i];
      const double out = b0_ * in + b1_ * s.x1 + b2_ * s.x2 - a1_ * s.y1 - a2_ * s.y2;
      s.x2 = s.x1;
      s.x1 = in;
      s.y2 = s.y1;
      s.y1 = out;
      x[i] = static_cast<float>(out);
    }
  }
}

}  // namespace vesmo
