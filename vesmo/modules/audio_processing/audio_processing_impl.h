#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class Clock;

class AudioProcessingImpl : public AudioProcessing {
 public:
  struct Config {
    // The canceller estimates the echo path delay itself.
    bool delay_agnostic = false;
    bool experimental_agc_enabled = false;
    int experimental_agc_startup_min_volume = 0;
  };

  // A null clock is the real-time clock (read by the AI echo stage).
  explicit AudioProcessingImpl(const Config& config, Clock* clock = nullptr);
  ~AudioProcessingImpl() override;
  AudioProcessingImpl(const AudioProcessingImpl&) = delete;
  AudioProcessingImpl& operator=(const AudioProcessingImpl&) = delete;

  int Initialize() override;

  int proc_sample_rate_hz() const override;
  int proc_split_sample_rate_hz() const override;
  size_t num_input_channels() const override;
  size_t num_proc_channels() const override;
  size_t num_output_channels() const override;
  size_t num_reverse_channels() const override;

  int ProcessStream(AudioFrame* frame) override;
  int ProcessReverseStream(AudioFrame* frame) override;

  int set_stream_delay_ms(int delay) override;
  int stream_delay_ms() const override;
  bool was_stream_delay_set() const override;
  void set_stream_key_pressed(bool key_pressed) override;

  EchoCancellation* echo_cancellation() const override;
  GainControl* gain_control() const override;
  HighPassFilter* high_pass_filter() const override;
  LevelEstimator* level_estimator() const override;
  NoiseSuppression* noise_suppression() const override;
  AiNoiseSuppression* ai_noise_suppression() const override;
  VoiceDetection* voice_detection() const override;
  void set_echo_canceller3_enabled(bool enabled) override;
  AiEchoCancellation* ai_echo_cancellation() const override;

  // The AEC3-role flags of the processing configuration.
  bool echo_canceller3_enabled() const;
  // Kept for the settings; 0.3 has no linear canceller output, so no buffer
  // is ever made for it.
  bool linear_aec_output_export() const;

 protected:
  int InitializeLocked() override;

 private:
  struct Submodules;

  CriticalSection crit_render_;
  CriticalSection crit_capture_;
  std::unique_ptr<Submodules> submodules_;
};

}  // namespace vesmo
