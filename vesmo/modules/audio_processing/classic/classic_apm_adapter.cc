/*
 * Wraps one library instance behind a pimpl, so most calls simply forward to the matching
 * sub-processor. Initialize fixes the rate that both audio paths later describe to the library.
 * ProcessCapture and AnalyzeRender scale 16-bit-range floats into scratch buffers in the library's
 * unit range and process them there; only the capture path scales the result back to the caller.
 * The echo canceller is the one processor with state kept here, because its extra options must
 * follow the role it plays.
 */
#include "vesmo/modules/audio_processing/classic/classic_apm_adapter.h"

#include <mutex>
#include <vector>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace vesmo {
namespace {

// The library's own conversions between its float range and the 16-bit scale.
inline float S16ToUnit(float v) { return v > 0 ? v / 32767.f : v / 32768.f; }
// Positive and negative values use different factors, matching the scaling on the way in, so full
// scale comes back exactly: 1.0 gives 32767 and -1.0 gives -32768. There is no rounding or
// clamping.
inline float UnitToS16(float v) { return v > 0 ? v * 32767.f : v * 32768.f; }

}  // namespace

// Holds the library object, the format last accepted by Initialize, the echo canceller's applied
// role and the scratch of both directions.
struct ClassicApmAdapter::Impl {
  explicit Impl(webrtc::AudioProcessing* apm, bool delay_agnostic) : apm(apm), delay_agnostic(delay_agnostic) {}

  // Capture and render convert into their own scratch, as they run on two
  // threads.
  void ToUnit(const float* const* src, size_t channels, size_t frames, std::vector<float>* scratch,
              std::vector<float*>* ptrs) {
    // One block holds the channels one after another: with 2 channels of 160 frames, channel 1
    // starts at float 160. The pointers are set again on each call because resize may move the
    // block. Once the size is steady, nothing is allocated on the audio path.
    scratch->resize(channels * frames);
    ptrs->resize(channels);
    for (size_t ch = 0; ch < channels; ++ch) {
      float* dst = scratch->data() + ch * frames;
      (*ptrs)[ch] = dst;
      for (size_t i = 0; i < frames; ++i) dst[i] = S16ToUnit(src[ch][i]);
    }
  }

  std::unique_ptr<webrtc::AudioProcessing> apm;
  const bool delay_agnostic;
  // These defaults stand until Initialize succeeds for the first time.
  int sample_rate_hz = 16000;
  size_t capture_channels = 1;
  size_t render_channels = 1;

  // Guards the two flags below, so that comparing the role and applying the options happen as one
  // step.
  std::mutex echo_mutex;
  bool echo_aec3_role = false;
  // False until options have been sent once, which makes the first enabling send them even when
  // the requested role equals the default.
  bool echo_options_applied = false;

  std::vector<float> capture_scratch;
  std::vector<float*> capture_ptrs;
  std::vector<float> render_scratch;
  std::vector<float*> render_ptrs;
};

std::unique_ptr<ClassicApmAdapter> ClassicApmAdapter::Create(bool delay_agnostic) {
  webrtc::Config config;
  // The config takes ownership of the option objects given to Set, so they are not deleted here.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false, 0));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(delay_agnostic));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (apm == nullptr) return nullptr;
  // Our own filter runs in front of the AI stage instead.
  apm->high_pass_filter()->Enable(false);
  // The constructor is private, which rules out make_unique for the adapter itself; Impl can still
  // use it.
  return std::unique_ptr<ClassicApmAdapter>(new ClassicApmAdapter(std::make_unique<Impl>(apm, delay_agnostic)));
}

ClassicApmAdapter::ClassicApmAdapter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because deleting Impl needs its complete type.
ClassicApmAdapter::~ClassicApmAdapter() = default;

int ClassicApmAdapter::Initialize(int sample_rate_hz, size_t capture_channels, size_t render_channels) {
  const int capture = static_cast<int>(capture_channels);
  const int render = static_cast<int>(render_channels);
  // The four entries are capture input, capture output, render input and render output, in the
  // library's order. Input and output share a format, so no resampling or channel mixing is asked
  // for between them.
  webrtc::ProcessingConfig config = {{webrtc::StreamConfig(sample_rate_hz, capture),
                                      webrtc::StreamConfig(sample_rate_hz, capture),
                                      webrtc::StreamConfig(sample_rate_hz, render),
                                      webrtc::StreamConfig(sample_rate_hz, render)}};
  const int err = impl_->apm->Initialize(config);
  // A rejected format leaves the stored one alone, so the stream configs built later keep
  // describing the last format the library accepted.
  if (err == 0) {
    impl_->sample_rate_hz = sample_rate_hz;
    impl_->capture_channels = capture_channels;
    impl_->render_channels = render_channels;
  }
  return err;
}

size_t ClassicApmAdapter::num_reverse_channels() const {
  return static_cast<size_t>(impl_->apm->num_reverse_channels());
}

// Options are sent only when enabling, and only for the first time or on a change of role. Going
// from (true, false) to (true, true) therefore sends new options and returns 0 without calling
// Enable again, while disabling keeps the last role on record.
int ClassicApmAdapter::SetEchoCanceller(bool enable, bool aec3_role) {
  std::lock_guard<std::mutex> lock(impl_->echo_mutex);
  if (enable && (!impl_->echo_options_applied || impl_->echo_aec3_role != aec3_role)) {
    webrtc::Config options;
    options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(aec3_role));
    // Delay-agnostic mode is on if either the role or the setting given to Create asks for it, so
    // leaving the AEC3 role does not switch off what Create requested.
    options.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(aec3_role || impl_->delay_agnostic));
    impl_->apm->SetExtraOptions(options);
    impl_->echo_aec3_role = aec3_role;
    impl_->echo_options_applied = true;
  }
  webrtc::EchoCancellation* ec = impl_->apm->echo_cancellation();
  if (ec->is_enabled() == enable) return 0;
  return ec->Enable(enable);
}

bool ClassicApmAdapter::echo_canceller_enabled() const { return impl_->apm->echo_cancellation()->is_enabled(); }

int ClassicApmAdapter::EnableDriftCompensation(bool enable) {
  return impl_->apm->echo_cancellation()->enable_drift_compensation(enable);
}

bool ClassicApmAdapter::drift_compensation_enabled() const {
  return impl_->apm->echo_cancellation()->is_drift_compensation_enabled();
}

void ClassicApmAdapter::set_stream_drift_samples(int drift) {
  impl_->apm->echo_cancellation()->set_stream_drift_samples(drift);
}

int ClassicApmAdapter::stream_drift_samples() const {
  return impl_->apm->echo_cancellation()->stream_drift_samples();
}

int ClassicApmAdapter::EnableNoiseSuppression(bool enable) {
  return impl_->apm->noise_suppression()->Enable(enable);
}

bool ClassicApmAdapter::noise_suppression_enabled() const { return impl_->apm->noise_suppression()->is_enabled(); }

int ClassicApmAdapter::SetNoiseSuppressionLevel(int level) {
  // The range is checked before the cast, so the library never gets a value outside its enum. A
  // bad level leaves the current one in place.
  if (level < webrtc::NoiseSuppression::kLow || level > webrtc::NoiseSuppression::kVeryHigh) {
    return webrtc::AudioProcessing::kBadParameterError;
  }
  return impl_->apm->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(level));
}

int ClassicApmAdapter::noise_suppression_level() const {
  return static_cast<int>(impl_->apm->noise_suppression()->level());
}

float ClassicApmAdapter::speech_probability() const { return impl_->apm->noise_suppression()->speech_probability(); }

int ClassicApmAdapter::EnableVoiceDetection(bool enable) { return impl_->apm->voice_detection()->Enable(enable); }
bool ClassicApmAdapter::voice_detection_enabled() const { return impl_->apm->voice_detection()->is_enabled(); }
bool ClassicApmAdapter::stream_has_voice() const { return impl_->apm->voice_detection()->stream_has_voice(); }

int ClassicApmAdapter::EnableGainControl(bool enable) { return impl_->apm->gain_control()->Enable(enable); }
bool ClassicApmAdapter::gain_control_enabled() const { return impl_->apm->gain_control()->is_enabled(); }

int ClassicApmAdapter::SetGainControlMode(int mode) {
  // The same guard as for the suppression level: both ends are valid modes, and anything outside
  // them is refused before the cast.
  if (mode < webrtc::GainControl::kAdaptiveAnalog || mode > webrtc::GainControl::kFixedDigital) {
    return webrtc::AudioProcessing::kBadParameterError;
  }
  return impl_->apm->gain_control()->set_mode(static_cast<webrtc::GainControl::Mode>(mode));
}

int ClassicApmAdapter::gain_control_mode() const { return static_cast<int>(impl_->apm->gain_control()->mode()); }

int ClassicApmAdapter::SetAnalogLevelLimits(int minimum, int maximum) {
  return impl_->apm->gain_control()->set_analog_level_limits(minimum, maximum);
}

int ClassicApmAdapter::analog_level_minimum() const { return impl_->apm->gain_control()->analog_level_minimum(); }
int ClassicApmAdapter::analog_level_maximum() const { return impl_->apm->gain_control()->analog_level_maximum(); }

// Part of a per-frame exchange in analog mode: the current level is given before ProcessCapture,
// and stream_analog_level returns the level to apply after it.
int ClassicApmAdapter::set_stream_analog_level(int level) {
  return impl_->apm->gain_control()->set_stream_analog_level(level);
}

int ClassicApmAdapter::stream_analog_level() { return impl_->apm->gain_control()->stream_analog_level(); }

int ClassicApmAdapter::EnableLevelEstimator(bool enable) { return impl_->apm->level_estimator()->Enable(enable); }
bool ClassicApmAdapter::level_estimator_enabled() const { return impl_->apm->level_estimator()->is_enabled(); }
int ClassicApmAdapter::RMS() { return impl_->apm->level_estimator()->RMS(); }

int ClassicApmAdapter::set_stream_delay_ms(int delay) { return impl_->apm->set_stream_delay_ms(delay); }
void ClassicApmAdapter::set_stream_key_pressed(bool key_pressed) { impl_->apm->set_stream_key_pressed(key_pressed); }

// Works on a scaled copy and writes it back only on success, which is what leaves the caller's
// audio untouched after an error. The frame length told to the library follows from the stored
// rate, not from num_frames, so num_frames must be 10 ms at that rate: 160 at 16000 Hz.
int ClassicApmAdapter::ProcessCapture(float* const* channels, size_t num_channels, size_t num_frames) {
  Impl& d = *impl_;
  d.ToUnit(channels, num_channels, num_frames, &d.capture_scratch, &d.capture_ptrs);
  const webrtc::StreamConfig config(d.sample_rate_hz, static_cast<int>(num_channels));
  // Input and output are the same scratch pointers, so the library overwrites the copy in place.
  const int err = d.apm->ProcessStream(d.capture_ptrs.data(), config, config, d.capture_ptrs.data());
  if (err != webrtc::AudioProcessing::kNoError) return err;
  for (size_t ch = 0; ch < num_channels; ++ch) {
    const float* src = d.capture_ptrs[ch];
    for (size_t i = 0; i < num_frames; ++i) channels[ch][i] = UnitToS16(src[i]);
  }
  return err;
}

// The library's render output lands in the scratch and is not copied back, so the caller's far-end
// audio stays as it was.
int ClassicApmAdapter::AnalyzeRender(const float* const* channels, size_t num_channels, size_t num_frames) {
  Impl& d = *impl_;
  d.ToUnit(channels, num_channels, num_frames, &d.render_scratch, &d.render_ptrs);
  const webrtc::StreamConfig config(d.sample_rate_hz, static_cast<int>(num_channels));
  return d.apm->ProcessReverseStream(d.render_ptrs.data(), config, config, d.render_ptrs.data());
}

}  // namespace vesmo
