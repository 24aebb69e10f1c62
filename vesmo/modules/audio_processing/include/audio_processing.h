#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vesmo {

class AudioFrame;
class EchoCancellation;
class GainControl;
class HighPassFilter;
class LevelEstimator;
class NoiseSuppression;
class AiNoiseSuppression;
class VoiceDetection;
class AiEchoCancellation;

// The engine's audio processing module: every 10 ms capture frame through
// ProcessStream, the far-end playout through ProcessReverseStream. All
// processing runs at 16 kHz in 160-sample frames whatever the stream rates;
// the module converts in and out.
class AudioProcessing {
 public:
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kCreationFailedError = -2,
    kUnsupportedComponentError = -3,
    kUnsupportedFunctionError = -4,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kFileError = -10,
    kStreamParameterNotSetError = -11,
    kNotEnabledError = -12,
    kBadStreamParameterWarning = -13,
  };

  static constexpr int kProcessSampleRateHz = 16000;
  static constexpr size_t kProcessFrames = 160;
  static constexpr size_t kRenderProcessChannels = 2;

  // delay_agnostic: the echo canceller estimates the echo path delay itself.
  // Experimental AGC is off with a start-up minimum volume of 0. Null when
  // the first initialisation fails.
  static std::unique_ptr<AudioProcessing> Create(bool delay_agnostic);

  virtual ~AudioProcessing() = default;

  // Re-initialises with the stored stream formats.
  virtual int Initialize() = 0;

  virtual int proc_sample_rate_hz() const = 0;
  virtual int proc_split_sample_rate_hz() const = 0;
  virtual size_t num_input_channels() const = 0;
  virtual size_t num_proc_channels() const = 0;
  virtual size_t num_output_channels() const = 0;
  virtual size_t num_reverse_channels() const = 0;

  // Capture frame in place (any rate the push resampler takes, 1 or 2
  // channels); a format change re-initialises first.
  virtual int ProcessStream(AudioFrame* frame) = 0;
  // Far-end frame; left unchanged. A mono frame is up-mixed to the two
  // render channels first.
  virtual int ProcessReverseStream(AudioFrame* frame) = 0;

  // Delay between the render frame and the capture frame that holds its
  // echo, for the next ProcessStream; limited to 0..500 (kBadStreamParameter
  // Warning when it had to be).
  virtual int set_stream_delay_ms(int delay) = 0;
  virtual int stream_delay_ms() const = 0;
  virtual bool was_stream_delay_set() const = 0;
  virtual void set_stream_key_pressed(bool key_pressed) = 0;

  virtual EchoCancellation* echo_cancellation() const = 0;
  virtual GainControl* gain_control() const = 0;
  virtual HighPassFilter* high_pass_filter() const = 0;
  virtual LevelEstimator* level_estimator() const = 0;
  virtual NoiseSuppression* noise_suppression() const = 0;
  virtual AiNoiseSuppression* ai_noise_suppression() const = 0;
  virtual VoiceDetection* voice_detection() const = 0;
  // The AEC3 role; read by the next capture and render frames, no lock.
  virtual void set_echo_canceller3_enabled(bool enabled) = 0;
  virtual AiEchoCancellation* ai_echo_cancellation() const = 0;

 protected:
  virtual int InitializeLocked() = 0;
};

class HighPassFilter {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~HighPassFilter() = default;
};

// The classic echo canceller. On the main module it stays off: the AEC3
// switch (set_echo_canceller3_enabled) runs the canceller there.
class EchoCancellation {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int enable_drift_compensation(bool enable) = 0;
  virtual bool is_drift_compensation_enabled() const = 0;
  // Drift between capture and render clocks for the next capture frame.
  virtual void set_stream_drift_samples(int drift) = 0;
  virtual int stream_drift_samples() const = 0;

 protected:
  virtual ~EchoCancellation() = default;
};

class GainControl {
 public:
  enum Mode { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The microphone's current analog level, before ProcessStream; must lie
  // within the limits (kBadParameterError otherwise).
  virtual int set_stream_analog_level(int level) = 0;
  // The level gain control recommends after ProcessStream.
  virtual int stream_analog_level() = 0;
  virtual int set_mode(Mode mode) = 0;
  virtual Mode mode() const = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;

 protected:
  virtual ~GainControl() = default;
};

class LevelEstimator {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // RMS of the capture output since the last call, in -dBFS (0..127).
  virtual int RMS() = 0;

 protected:
  virtual ~LevelEstimator() = default;
};

class NoiseSuppression {
 public:
  enum Level { kLow, kModerate, kHigh, kVeryHigh };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_level(Level level) = 0;
  virtual Level level() const = 0;
  virtual float speech_probability() const = 0;
  virtual std::vector<float> NoiseEstimate() = 0;
  // Model files of the AI suppressor; the classic suppressor ignores them.
  virtual void SetModelPaths(const std::string& model1_path, const std::string& model2_path) = 0;

 protected:
  virtual ~NoiseSuppression() = default;
};

// The AI noise suppression slot: the suppressor's settings and the model
// paths, audio untouched (the AI echo stage removes the noise).
class AiNoiseSuppression : public NoiseSuppression {
 protected:
  ~AiNoiseSuppression() override = default;
};

class VoiceDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Whether the last capture frame held speech.
  virtual bool stream_has_voice() const = 0;

 protected:
  virtual ~VoiceDetection() = default;
};

// Echo and noise removal by the AI engine, ahead of the classic processors.
// It switches itself off when the capture rate shows the machine cannot keep
// up, and the module falls back to the classic ones.
class AiEchoCancellation {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Takes effect at the next initialisation (Enable with true runs one).
  virtual void SetModelPath(const std::string& path) = 0;
  virtual void ClearBuffer() = 0;

 protected:
  virtual ~AiEchoCancellation() = default;
};

}  // namespace vesmo
