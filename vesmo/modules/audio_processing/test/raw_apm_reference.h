#pragma once

// The system's webrtc-audio-processing library used on its own, as the
// reference our module is measured against: plain functions over 16-bit
// interleaved 10 ms frames, so no file sees both the library's headers and
// ours.

#include <cstddef>
#include <cstdint>

namespace vesmo {
namespace test {

struct RawApmSettings {
  bool high_pass_filter = false;
  bool echo_cancellation = false;
  bool delay_agnostic = false;
  bool extended_filter = false;
  bool noise_suppression = false;
  int noise_suppression_level = 2;  // low, moderate, high, very high
  bool voice_detection = false;
  bool gain_control = false;  // adaptive analog, levels 0..255
};

struct RawApm;

// Null when the library refuses the settings or the format.
RawApm* RawApmCreate(const RawApmSettings& settings, int sample_rate_hz, int capture_channels, int render_channels);
void RawApmDestroy(RawApm* apm);
// In place; the library's result. analog_level is given to gain control
// when it is on, and receives its recommendation.
int RawApmProcessCapture(RawApm* apm, int16_t* interleaved, size_t samples_per_channel, int delay_ms,
                         int* analog_level);
int RawApmAnalyzeRender(RawApm* apm, const int16_t* interleaved, size_t samples_per_channel);

}  // namespace test
}  // namespace vesmo
