#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class AiEchoCancellationImpl;
class AiNoiseSuppressionImpl;
class AudioBuffer;
class ClassicApmAdapter;
class Clock;
class HighPassFilterImpl;

// Capture: our high-pass filter, the AI echo stage, the library's classic
// processors at 16 kHz (canceller, suppressor, voice detection, gain
// control, in the library's own order), the AI noise stage. Render: the AI
// stage's queue, then the classic canceller's far-end input.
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
  bool echo_canceller3_enabled() const { return aec3_enabled_.load(); }
  // Kept for the settings; the library has no linear canceller output, so
  // no buffer is ever made for it.
  bool linear_aec_output_export() const { return export_linear_aec_output_.load(); }
  bool enforce_high_pass_filtering() const { return enforce_high_pass_filtering_.load(); }
  // The classic canceller is running now (in either role).
  bool echo_canceller_running() const;

 protected:
  int InitializeLocked() override;

 private:
  class EchoCancellationProxy;
  class GainControlProxy;
  class LevelEstimatorProxy;
  class NoiseSuppressionProxy;
  class VoiceDetectionProxy;

  struct StreamFormat {
    int sample_rate_hz = kProcessSampleRateHz;
    size_t num_channels = 1;
    bool operator==(const StreamFormat& o) const {
      return sample_rate_hz == o.sample_rate_hz && num_channels == o.num_channels;
    }
    bool operator!=(const StreamFormat& o) const { return !(*this == o); }
    size_t num_frames() const { return static_cast<size_t>(sample_rate_hz / 100); }
  };

  static int CheckFrame(const AudioFrame* frame);
  // Both locks held.
  int InitializeWithFormats(const StreamFormat& capture, const StreamFormat& render);
  // Either lock held: the library's canceller follows both switches.
  void UpdateEchoCanceller();
  bool is_data_processed() const;
  void RollBack();

  const Config config_;
  CriticalSection crit_render_;
  CriticalSection crit_capture_;

  std::unique_ptr<ClassicApmAdapter> classic_;
  std::unique_ptr<AiEchoCancellationImpl> ai_echo_cancellation_;
  std::unique_ptr<AiNoiseSuppressionImpl> ai_noise_suppression_;
  std::unique_ptr<HighPassFilterImpl> high_pass_filter_;
  std::unique_ptr<EchoCancellationProxy> echo_cancellation_;
  std::unique_ptr<GainControlProxy> gain_control_;
  std::unique_ptr<LevelEstimatorProxy> level_estimator_;
  std::unique_ptr<NoiseSuppressionProxy> noise_suppression_;
  std::unique_ptr<VoiceDetectionProxy> voice_detection_;

  std::atomic<bool> aec3_enabled_{false};
  std::atomic<bool> export_linear_aec_output_{false};
  std::atomic<bool> enforce_high_pass_filtering_{true};

  // Capture side (capture lock).
  StreamFormat capture_format_;
  std::unique_ptr<AudioBuffer> capture_buffer_;
  int stream_delay_ms_ = 0;
  bool was_stream_delay_set_ = false;
  bool initialized_ = false;

  // Render side (render lock).
  StreamFormat render_format_;
  std::unique_ptr<AudioBuffer> render_buffer_;
  AudioFrame render_upmix_;
};

}  // namespace vesmo
