/*
 * Runs a capture chain and a render chain over 10 ms frames and connects the public submodule
 * interfaces to them. ProcessStream converts a capture frame to floats, takes it through the
 * high-pass filter, the AI echo stage, the library and the AI noise stage, and writes it back;
 * ProcessReverseStream feeds the render signal to the echo cancellers. Capture work holds
 * crit_capture_ and render work crit_render_; code that needs both takes crit_render_ first.
 * Formats, buffers and initialized_ change only with both held, so either lock is enough to read
 * them. A new frame format rebuilds both chains.
 */
#include "vesmo/modules/audio_processing/audio_processing_impl.h"

#include <cstdint>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_processing/audio_buffer.h"
#include "vesmo/modules/audio_processing/classic/classic_apm_adapter.h"
#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"
#include "vesmo/modules/audio_processing/high_pass_filter_impl.h"
#include "vesmo/modules/audio_processing/noise_suppression_ai_impl.h"

namespace vesmo {
namespace {

constexpr int kMaxStreamDelayMs = 500;

// Each of these rates gives a whole number of samples per 10 ms: 80, 160, 320 or 480. Other rates,
// such as 44100, are refused by CheckFrame.
bool IsNativeRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

}  // namespace

// The branch's submodules over the library's classic processors. Setters
// take the capture lock, as the capture chain reads their settings.

class AudioProcessingImpl::EchoCancellationProxy : public EchoCancellation {
 public:
  explicit EchoCancellationProxy(AudioProcessingImpl* apm) : apm_(apm) {}
  ~EchoCancellationProxy() override = default;

  int Enable(bool enable) override {
    CritScope capture(&apm_->crit_capture_);
    // Stored before the update, because UpdateEchoCanceller reads the value back through
    // is_enabled().
    enabled_.store(enable);
    apm_->UpdateEchoCanceller();
    return kNoError;
  }
  // Read by both chains without a lock.
  bool is_enabled() const override { return enabled_.load(); }
  int enable_drift_compensation(bool enable) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->EnableDriftCompensation(enable);
  }
  bool is_drift_compensation_enabled() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->drift_compensation_enabled();
  }
  void set_stream_drift_samples(int drift) override {
    CritScope capture(&apm_->crit_capture_);
    apm_->classic_->set_stream_drift_samples(drift);
  }
  int stream_drift_samples() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->stream_drift_samples();
  }

 private:
  AudioProcessingImpl* const apm_;
  // Atomic because the render chain reads it through UpdateEchoCanceller while holding only the
  // render lock, and Enable writes it under the capture lock.
  std::atomic<bool> enabled_{false};
};

// Keeps no settings of its own: each call goes to classic_ under the capture lock, so a change
// lands between capture frames and not in the middle of one.
class AudioProcessingImpl::GainControlProxy : public GainControl {
 public:
  explicit GainControlProxy(AudioProcessingImpl* apm) : apm_(apm) {}
  ~GainControlProxy() override = default;

  int Enable(bool enable) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->EnableGainControl(enable);
  }
  bool is_enabled() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->gain_control_enabled();
  }
  int set_stream_analog_level(int level) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->set_stream_analog_level(level);
  }
  int stream_analog_level() override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->stream_analog_level();
  }
  int set_mode(Mode mode) override {
    CritScope capture(&apm_->crit_capture_);
    // The mode crosses as its plain integer value here and in mode(), so renumbering the
    // enumerators changes what the adapter receives.
    return apm_->classic_->SetGainControlMode(static_cast<int>(mode));
  }
  Mode mode() const override {
    CritScope capture(&apm_->crit_capture_);
    return static_cast<Mode>(apm_->classic_->gain_control_mode());
  }
  int set_analog_level_limits(int minimum, int maximum) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->SetAnalogLevelLimits(minimum, maximum);
  }
  int analog_level_minimum() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->analog_level_minimum();
  }
  int analog_level_maximum() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->analog_level_maximum();
  }

 private:
  AudioProcessingImpl* const apm_;
};

// Reads and switches the library's estimator under the capture lock, so RMS waits for a running
// ProcessStream to finish its frame.
class AudioProcessingImpl::LevelEstimatorProxy : public LevelEstimator {
 public:
  explicit LevelEstimatorProxy(AudioProcessingImpl* apm) : apm_(apm) {}
  ~LevelEstimatorProxy() override = default;

  int Enable(bool enable) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->EnableLevelEstimator(enable);
  }
  bool is_enabled() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->level_estimator_enabled();
  }
  int RMS() override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->RMS();
  }

 private:
  AudioProcessingImpl* const apm_;
};

// Controls the library's suppressor, while the AI one is reached through ai_noise_suppression().
// RollBack can switch the library's suppressor on by itself, so is_enabled() may return true
// without a call to Enable here.
class AudioProcessingImpl::NoiseSuppressionProxy : public NoiseSuppression {
 public:
  explicit NoiseSuppressionProxy(AudioProcessingImpl* apm) : apm_(apm) {}
  ~NoiseSuppressionProxy() override = default;

  int Enable(bool enable) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->EnableNoiseSuppression(enable);
  }
  bool is_enabled() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->noise_suppression_enabled();
  }
  int set_level(Level level) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->SetNoiseSuppressionLevel(static_cast<int>(level));
  }
  Level level() const override {
    CritScope capture(&apm_->crit_capture_);
    return static_cast<Level>(apm_->classic_->noise_suppression_level());
  }
  float speech_probability() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->speech_probability();
  }
  // The library keeps its noise estimate to itself.
  std::vector<float> NoiseEstimate() override { return {}; }
  // Both paths are ignored, so calling this changes nothing.
  void SetModelPaths(const std::string&, const std::string&) override {}

 private:
  AudioProcessingImpl* const apm_;
};

// Forwards to classic_ under the capture lock. Enabling detection alone does not make
// ProcessStream rewrite the frame.
class AudioProcessingImpl::VoiceDetectionProxy : public VoiceDetection {
 public:
  explicit VoiceDetectionProxy(AudioProcessingImpl* apm) : apm_(apm) {}
  ~VoiceDetectionProxy() override = default;

  int Enable(bool enable) override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->EnableVoiceDetection(enable);
  }
  bool is_enabled() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->voice_detection_enabled();
  }
  bool stream_has_voice() const override {
    CritScope capture(&apm_->crit_capture_);
    return apm_->classic_->stream_has_voice();
  }

 private:
  AudioProcessingImpl* const apm_;
};

std::unique_ptr<AudioProcessing> AudioProcessing::Create(bool delay_agnostic) {
  AudioProcessingImpl::Config config;
  config.delay_agnostic = delay_agnostic;
  config.experimental_agc_enabled = false;
  config.experimental_agc_startup_min_volume = 0;
  auto apm = std::make_unique<AudioProcessingImpl>(config);
  // The proxies and most of the processing code use classic_ without a null check. They can do so
  // because a missing adapter makes Initialize fail here, and the caller then gets nullptr instead
  // of an object.
  if (apm->Initialize() != kNoError) return nullptr;
  return apm;
}

// The proxies receive this before construction is complete, which works because their constructors
// just store the pointer. No buffers exist yet: Initialize has to succeed before the chains have
// anything to run on.
AudioProcessingImpl::AudioProcessingImpl(const Config& config, Clock* clock)
    : config_(config),
      classic_(ClassicApmAdapter::Create(config.delay_agnostic)),
      ai_echo_cancellation_(std::make_unique<AiEchoCancellationImpl>(&crit_render_, &crit_capture_, clock)),
      high_pass_filter_(std::make_unique<HighPassFilterImpl>(&crit_capture_)),
      echo_cancellation_(std::make_unique<EchoCancellationProxy>(this)),
      gain_control_(std::make_unique<GainControlProxy>(this)),
      level_estimator_(std::make_unique<LevelEstimatorProxy>(this)),
      noise_suppression_(std::make_unique<NoiseSuppressionProxy>(this)),
      voice_detection_(std::make_unique<VoiceDetectionProxy>(this)) {
  // The render stream always reaches the module with two channels.
  render_format_.num_channels = kRenderProcessChannels;
  RTC_LOG(LS_INFO) << "AudioProcessingImpl" << ": " << " this: 0x" << std::hex
                   << reinterpret_cast<uintptr_t>(this);
}

AudioProcessingImpl::~AudioProcessingImpl() {
  RTC_LOG(LS_INFO) << "~AudioProcessingImpl" << ": " << " this: 0x" << std::hex
                   << reinterpret_cast<uintptr_t>(this);
  // The AI stages use the locks; they go before them.
  ai_echo_cancellation_.reset();
  ai_noise_suppression_.reset();
}

// Rebuilds everything with the stored formats. The lock order, render before capture, must match
// the other places that take both, or two threads could deadlock.
int AudioProcessingImpl::Initialize() {
  CritScope render(&crit_render_);
  CritScope capture(&crit_capture_);
  return InitializeWithFormats(capture_format_, render_format_);
}

// The caller must hold both locks. Formats are validated before they are stored, so a refused one
// leaves the previous pair in place.
int AudioProcessingImpl::InitializeWithFormats(const StreamFormat& capture, const StreamFormat& render) {
  if (capture.num_channels == 0 || render.num_channels == 0) return kBadNumberChannelsError;
  if (capture.sample_rate_hz <= 0 || render.sample_rate_hz <= 0) return kBadSampleRateError;
  capture_format_ = capture;
  render_format_ = render;
  return InitializeLocked();
}

// Expects both locks and formats already stored. It replaces both buffers, so AudioBuffer pointers
// taken earlier must not be used after it.
int AudioProcessingImpl::InitializeLocked() {
  if (!classic_) return kCreationFailedError;
  const size_t proc_channels = capture_format_.num_channels;
  // The output length equals the input length, so a 16000 Hz frame enters with 160 samples per
  // channel and leaves with 160, whatever the processing rate. The processing channel count equals
  // the input count, so this buffer never mixes down.
  capture_buffer_ = std::make_unique<AudioBuffer>(capture_format_.num_frames(), capture_format_.num_channels,
                                                  kProcessFrames, proc_channels, capture_format_.num_frames());
  render_buffer_ = std::make_unique<AudioBuffer>(render_format_.num_frames(), kRenderProcessChannels,
                                                 kProcessFrames, kRenderProcessChannels, render_format_.num_frames());
  high_pass_filter_->Initialize(proc_channels, kProcessSampleRateHz);
  // Rebuilds the canceller (in either role) with everything else.
  const int err = classic_->Initialize(kProcessSampleRateHz, proc_channels, kRenderProcessChannels);
  if (err != kNoError) return err;
  // Created once and then kept, so a pointer handed out by ai_noise_suppression() survives a
  // format change; only its state is initialized again.
  if (!ai_noise_suppression_) ai_noise_suppression_ = std::make_unique<AiNoiseSuppressionImpl>(&crit_capture_);
  ai_noise_suppression_->Initialize(proc_channels, kProcessSampleRateHz);
  UpdateEchoCanceller();
  ai_echo_cancellation_->Initialize(proc_channels, kProcessSampleRateHz);
  initialized_ = true;
  return kNoError;
}

int AudioProcessingImpl::proc_sample_rate_hz() const { return kProcessSampleRateHz; }
int AudioProcessingImpl::proc_split_sample_rate_hz() const { return kProcessSampleRateHz; }

size_t AudioProcessingImpl::num_input_channels() const {
  CritScope capture(&crit_capture_);
  return capture_format_.num_channels;
}

// Takes no lock itself, as num_output_channels does. Capture audio keeps its channel count
// throughout, so input, processing and output counts agree.
size_t AudioProcessingImpl::num_proc_channels() const { return num_output_channels(); }

size_t AudioProcessingImpl::num_output_channels() const {
  CritScope capture(&crit_capture_);
  return capture_format_.num_channels;
}

// Stays at the two-channel render format even while mono render frames come in, since those are
// duplicated first.
size_t AudioProcessingImpl::num_reverse_channels() const {
  CritScope render(&crit_render_);
  return render_format_.num_channels;
}

// Refuses bad frames with an error code before they can reach the RTC_CHECKs in AudioBuffer. The
// length must be exactly 10 ms: at 16000 Hz, 160 samples per channel pass and 480 return
// kBadDataLengthError.
int AudioProcessingImpl::CheckFrame(const AudioFrame* frame) {
  if (frame == nullptr) return kNullPointerError;
  if (!IsNativeRate(frame->sample_rate_hz_)) return kBadSampleRateError;
  if (frame->num_channels_ != 1 && frame->num_channels_ != 2) return kBadNumberChannelsError;
  if (frame->samples_per_channel_ != static_cast<size_t>(frame->sample_rate_hz_ / 100)) return kBadDataLengthError;
  return kNoError;
}

// Turns the two switches into one library setting. With AEC3 requested it passes (true, true)
// whatever the other switch says; with only echo_cancellation() enabled, (true, false); with
// neither, (false, false).
void AudioProcessingImpl::UpdateEchoCanceller() {
  if (!classic_) return;
  const bool aec3 = aec3_enabled_.load();
  classic_->SetEchoCanceller(aec3 || echo_cancellation_->is_enabled(), aec3);
}

// Reports what the library is set to, not what was requested: a new AEC3 request shows up here
// after the next UpdateEchoCanceller.
bool AudioProcessingImpl::echo_canceller_running() const {
  CritScope capture(&crit_capture_);
  return classic_ && classic_->echo_canceller_enabled();
}

// Decides whether ProcessStream writes the buffer back. When it returns false the caller's samples
// stay bit for bit as they were, without a trip through float and the resampler. The caller holds
// the capture lock.
bool AudioProcessingImpl::is_data_processed() const {
  // Detection and level estimation only look at the audio.
  return high_pass_filter_->is_enabled() || classic_->echo_canceller_enabled() ||
         classic_->noise_suppression_enabled() || classic_->gain_control_enabled() ||
         ai_echo_cancellation_->is_enabled();
}

// Falls back to the library's canceller and noise suppressor; runs under the capture lock. Each
// part tests the current state first, so repeated calls neither log nor switch again once the
// fallback is on.
void AudioProcessingImpl::RollBack() {
  // Switched on before the library processes this very frame.
  if (!aec3_enabled_.load()) {
    RTC_LOG(LS_INFO) << "rollback to AEC3 ";
    set_echo_canceller3_enabled(true);
    // Needed because the setter above merely stores flags; without this call the library would not
    // get the change for the current frame.
    UpdateEchoCanceller();
  }
  if (!classic_->noise_suppression_enabled()) {
    RTC_LOG(LS_INFO) << "rollback to traditional ANS ";
    classic_->EnableNoiseSuppression(true);
  }
}

// The frame is written only by the last step, so an error return leaves its samples as they came.
int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  const int check = CheckFrame(frame);
  if (check != kNoError) return check;
  const StreamFormat format{frame->sample_rate_hz_, frame->num_channels_};
  bool reinitialize;
  {
    CritScope capture(&crit_capture_);
    // Holding just the capture lock is enough to look, but a rebuild needs the render lock too,
    // and that one must come first. So the lock is released and both are taken below in the right
    // order.
    reinitialize = !initialized_ || format != capture_format_;
  }
  if (reinitialize) {
    CritScope render(&crit_render_);
    CritScope capture(&crit_capture_);
    // Tested again because another thread may have rebuilt the chain while no lock was held.
    if (!initialized_ || format != capture_format_) {
      const int err = InitializeWithFormats(format, render_format_);
      if (err != kNoError) return err;
    }
  }

  CritScope capture(&crit_capture_);
  // Checked before any stage runs: a refused frame must not reach the
  // filters' memory.
  if (echo_cancellation_->is_enabled() && !was_stream_delay_set_) return kStreamParameterNotSetError;
  AudioBuffer* ca = capture_buffer_.get();
  ca->DeinterleaveFrom(frame);
  UpdateEchoCanceller();
  high_pass_filter_->ProcessCaptureAudio(ca);

  // Runs before the library, so a fallback chosen here already covers this frame. Results other
  // than kNotEnabledError are not acted on.
  if (ai_echo_cancellation_->ProcessCaptureAudio(ca) == kNotEnabledError) RollBack();

  // The library's canceller wants a delay on every frame; in the AEC3 role
  // it finds the delay itself.
  if (classic_->echo_canceller_enabled()) classic_->set_stream_delay_ms(was_stream_delay_set_ ? stream_delay_ms_ : 0);
  // Analysis sees the signal before the library changes it, while ProcessCaptureAudio below works
  // on the library's output; swapping either call with ProcessCapture would change what the stage
  // gets.
  ai_noise_suppression_->AnalyzeCaptureAudio(ca);
  const int err = classic_->ProcessCapture(ca->channels_f(), ca->num_channels(), ca->num_frames());
  if (err != kNoError) return err;
  ai_noise_suppression_->ProcessCaptureAudio(ca);
  // A delay is good for one frame: with echo_cancellation() enabled, the next call is refused
  // until set_stream_delay_ms is called again. An earlier error return skips this line, so the
  // delay remains set for the next attempt.
  was_stream_delay_set_ = false;
  ca->InterleaveTo(frame, is_data_processed());
  return kNoError;
}

// Feeds the render signal to the cancellers and never writes to the caller's frame. The render
// lock is held throughout, and the capture lock is added only for a rebuild, which keeps the lock
// order.
int AudioProcessingImpl::ProcessReverseStream(AudioFrame* frame) {
  const int check = CheckFrame(frame);
  if (check != kNoError) return check;

  CritScope render(&crit_render_);
  const AudioFrame* stereo = frame;
  if (frame->num_channels_ == 1) {
    // The canceller and the AI stage always see the two-channel render format.
    render_upmix_.UpdateFrame(frame->id_, frame->timestamp_, nullptr, frame->samples_per_channel_,
                              frame->sample_rate_hz_, frame->speech_type_, frame->vad_activity_, 2);
    // Each sample is written to both channels: 5, 7 becomes 5, 5, 7, 7.
    const int16_t* src = frame->data();
    int16_t* dst = render_upmix_.mutable_data();
    for (size_t i = 0; i < frame->samples_per_channel_; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
    stereo = &render_upmix_;
  }
  // Uses the two-channel count instead of the frame's own, so a switch between mono and stereo at
  // the same rate causes no rebuild.
  const StreamFormat format{frame->sample_rate_hz_, kRenderProcessChannels};
  if (!initialized_ || format != render_format_) {
    CritScope capture(&crit_capture_);
    const int err = InitializeWithFormats(capture_format_, format);
    if (err != kNoError) return err;
  }

  AudioBuffer* ra = render_buffer_.get();
  ra->DeinterleaveFrom(stereo);
  UpdateEchoCanceller();
  // The AI stage's result is not checked; the caller gets the library's result from the next line.
  ai_echo_cancellation_->ProcessRenderAudio(ra);
  return classic_->AnalyzeRender(ra->channels_f(), ra->num_channels(), ra->num_frames());
}

// Out-of-range delays are clamped and still accepted: 700 is stored as 500 and -5 as 0, both with
// a warning. The set flag is raised in these cases too, so the next ProcessStream is not refused
// over a missing delay.
int AudioProcessingImpl::set_stream_delay_ms(int delay) {
  CritScope capture(&crit_capture_);
  was_stream_delay_set_ = true;
  int result = kNoError;
  if (delay < 0) {
    delay = 0;
    result = kBadStreamParameterWarning;
  }
  if (delay > kMaxStreamDelayMs) {
    delay = kMaxStreamDelayMs;
    result = kBadStreamParameterWarning;
  }
  stream_delay_ms_ = delay;
  return result;
}

int AudioProcessingImpl::stream_delay_ms() const {
  CritScope capture(&crit_capture_);
  return stream_delay_ms_;
}

// True from set_stream_delay_ms until the next capture frame is processed successfully, so it says
// nothing about older frames. stream_delay_ms() keeps returning the last value after this turns
// false.
bool AudioProcessingImpl::was_stream_delay_set() const {
  CritScope capture(&crit_capture_);
  return was_stream_delay_set_;
}

void AudioProcessingImpl::set_stream_key_pressed(bool key_pressed) {
  CritScope capture(&crit_capture_);
  classic_->set_stream_key_pressed(key_pressed);
}

// This getter and the ones below return pointers still owned by this object; they must not be
// deleted or used after it is gone.
EchoCancellation* AudioProcessingImpl::echo_cancellation() const { return echo_cancellation_.get(); }
GainControl* AudioProcessingImpl::gain_control() const { return gain_control_.get(); }
HighPassFilter* AudioProcessingImpl::high_pass_filter() const { return high_pass_filter_.get(); }
LevelEstimator* AudioProcessingImpl::level_estimator() const { return level_estimator_.get(); }
NoiseSuppression* AudioProcessingImpl::noise_suppression() const { return noise_suppression_.get(); }
AiNoiseSuppression* AudioProcessingImpl::ai_noise_suppression() const { return ai_noise_suppression_.get(); }
VoiceDetection* AudioProcessingImpl::voice_detection() const { return voice_detection_.get(); }
AiEchoCancellation* AudioProcessingImpl::ai_echo_cancellation() const { return ai_echo_cancellation_.get(); }

// Takes no lock and does not touch the library, so RollBack can call it while the capture lock is
// held. The next ProcessStream or ProcessReverseStream passes the AEC3 switch on through
// UpdateEchoCanceller.
void AudioProcessingImpl::set_echo_canceller3_enabled(bool enabled) {
  aec3_enabled_.store(enabled);
  export_linear_aec_output_.store(enabled);
  enforce_high_pass_filtering_.store(enabled);
}

}  // namespace vesmo
