#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class AudioBuffer;
class CriticalSection;

// Second-order Butterworth high-pass at 80 Hz on every channel of the
// capture buffer, ahead of the AI stage (the library's own filter is off).
class HighPassFilterImpl : public HighPassFilter {
 public:
  static constexpr double kCutoffHz = 80.0;

  explicit HighPassFilterImpl(const CriticalSection* crit_capture);
  ~HighPassFilterImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;

  // Capture lock held by the caller; clears the filter states.
  void Initialize(size_t num_channels, int sample_rate_hz);
  void ProcessCaptureAudio(AudioBuffer* audio);

 private:
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };

  const CriticalSection* const crit_capture_;
  bool enabled_ = false;
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  std::vector<State> states_;
};

}  // namespace vesmo
