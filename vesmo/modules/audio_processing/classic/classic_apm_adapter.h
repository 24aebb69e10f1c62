#pragma once

#include <cstddef>
#include <memory>

namespace vesmo {

// The classic processors of the system's webrtc-audio-processing library
// (echo canceller, noise suppressor, voice detection, gain control, level
// estimator), as one instance working at the module's 16 kHz. The library's
// headers stay inside the implementation file: nothing of theirs reaches
// the engine's other code. Audio is deinterleaved floats on the 16-bit scale,
// 10 ms per call; enum values follow the module's interface.
class ClassicApmAdapter {
 public:
  // Null when the library refuses to create an instance. The library's own
  // high-pass filter and its experimental gain control stay off.
  static std::unique_ptr<ClassicApmAdapter> Create(bool delay_agnostic);
  ~ClassicApmAdapter();
  ClassicApmAdapter(const ClassicApmAdapter&) = delete;
  ClassicApmAdapter& operator=(const ClassicApmAdapter&) = delete;

  // Settings survive; the processors' states are rebuilt.
  int Initialize(int sample_rate_hz, size_t capture_channels, size_t render_channels);
  size_t num_reverse_channels() const;

  // The echo canceller; aec3_role adds the extended filter and delay
  // estimation of its own, as the canceller that stands in for AEC3.
  int SetEchoCanceller(bool enable, bool aec3_role);
  bool echo_canceller_enabled() const;
  int EnableDriftCompensation(bool enable);
  bool drift_compensation_enabled() const;
  void set_stream_drift_samples(int drift);
  int stream_drift_samples() const;

  int EnableNoiseSuppression(bool enable);
  bool noise_suppression_enabled() const;
  int SetNoiseSuppressionLevel(int level);
  int noise_suppression_level() const;
  float speech_probability() const;

  int EnableVoiceDetection(bool enable);
  bool voice_detection_enabled() const;
  bool stream_has_voice() const;

  int EnableGainControl(bool enable);
  bool gain_control_enabled() const;
  int SetGainControlMode(int mode);
  int gain_control_mode() const;
  int SetAnalogLevelLimits(int minimum, int maximum);
  int analog_level_minimum() const;
  int analog_level_maximum() const;
  int set_stream_analog_level(int level);
  int stream_analog_level();

  int EnableLevelEstimator(bool enable);
  bool level_estimator_enabled() const;
  int RMS();

  int set_stream_delay_ms(int delay);
  void set_stream_key_pressed(bool key_pressed);

  // In place. The library's error code, the audio then left as it came.
  int ProcessCapture(float* const* channels, size_t num_channels, size_t num_frames);
  int AnalyzeRender(const float* const* channels, size_t num_channels, size_t num_frames);

 private:
  struct Impl;
  explicit ClassicApmAdapter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesmo
