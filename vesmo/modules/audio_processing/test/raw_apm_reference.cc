/*
 * Builds a configured webrtc::AudioProcessing and feeds it interleaved 16-bit audio through
 * AudioFrames kept beside it. Creation fixes the settings, sample rate and channel counts; later
 * calls pass only samples, and the stored format is stamped on the frame each time. Capture audio
 * is copied in, processed and copied back, while render audio is only read. The caller owns the
 * handle from creation until it is destroyed.
 */
#include "vesmo/modules/audio_processing/test/raw_apm_reference.h"

#include <cstring>
#include <memory>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace vesmo {
namespace test {

// Capture and render have a frame each, so neither direction overwrites the other's samples or
// format.
struct RawApm {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  RawApmSettings settings;
  int sample_rate_hz = 0;
  int capture_channels = 0;
  int render_channels = 0;
  webrtc::AudioFrame capture;
  webrtc::AudioFrame render;
};

RawApm* RawApmCreate(const RawApmSettings& settings, int sample_rate_hz, int capture_channels, int render_channels) {
  webrtc::Config config;
  // The config takes ownership of these option objects. They have to be set before Create, which
  // reads them while building the instance.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false, 0));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(settings.delay_agnostic));
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(settings.extended_filter));
  auto raw = std::make_unique<RawApm>();
  raw->apm.reset(webrtc::AudioProcessing::Create(config));
  if (!raw->apm) return nullptr;
  raw->settings = settings;
  raw->sample_rate_hz = sample_rate_hz;
  raw->capture_channels = capture_channels;
  raw->render_channels = render_channels;
  webrtc::AudioProcessing* apm = raw->apm.get();
  // The order is capture input, capture output, render input, render output. Input and output
  // formats match, so a processed capture frame has as many bytes as the one that came in.
  const webrtc::ProcessingConfig processing = {{webrtc::StreamConfig(sample_rate_hz, capture_channels),
                                                webrtc::StreamConfig(sample_rate_hz, capture_channels),
                                                webrtc::StreamConfig(sample_rate_hz, render_channels),
                                                webrtc::StreamConfig(sample_rate_hz, render_channels)}};
  // From here on each failed step returns null, and the unique_ptr frees the partly configured
  // instance.
  if (apm->Initialize(processing) != 0) return nullptr;
  if (apm->high_pass_filter()->Enable(settings.high_pass_filter) != 0) return nullptr;
  // With drift compensation on, the library would also expect a drift value before every capture
  // frame.
  if (apm->echo_cancellation()->enable_drift_compensation(false) != 0) return nullptr;
  if (apm->echo_cancellation()->Enable(settings.echo_cancellation) != 0) return nullptr;
  // The cast relies on the library numbering its levels from 0 for low to 3 for very high, so the
  // default 2 means high.
  if (apm->noise_suppression()->set_level(
          static_cast<webrtc::NoiseSuppression::Level>(settings.noise_suppression_level)) != 0) {
    return nullptr;
  }
  if (apm->noise_suppression()->Enable(settings.noise_suppression) != 0) return nullptr;
  if (apm->voice_detection()->Enable(settings.voice_detection) != 0) return nullptr;
  // Sets the range for the levels later passed in with each capture frame.
  if (apm->gain_control()->set_analog_level_limits(0, 255) != 0) return nullptr;
  if (apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog) != 0) return nullptr;
  if (apm->gain_control()->Enable(settings.gain_control) != 0) return nullptr;
  return raw.release();
}

void RawApmDestroy(RawApm* apm) { delete apm; }

int RawApmProcessCapture(RawApm* apm, int16_t* interleaved, size_t samples_per_channel, int delay_ms,
                         int* analog_level) {
  webrtc::AudioFrame& frame = apm->capture;
  frame.sample_rate_hz_ = apm->sample_rate_hz;
  frame.num_channels_ = apm->capture_channels;
  frame.samples_per_channel_ = samples_per_channel;
  // Counts all channels: 160 samples of stereo make 160 * 2 * 2 = 640 bytes.
  const size_t bytes = samples_per_channel * apm->capture_channels * sizeof(int16_t);
  std::memcpy(frame.data_, interleaved, bytes);
  // The library wants the delay, and below it the analog level, anew for each frame and before
  // ProcessStream.
  if (apm->settings.echo_cancellation) apm->apm->set_stream_delay_ms(delay_ms);
  if (apm->settings.gain_control && analog_level != nullptr) {
    apm->apm->gain_control()->set_stream_analog_level(*analog_level);
  }
  const int err = apm->apm->ProcessStream(&frame);
  // On an error the caller's samples and analog level keep their old values.
  if (err != 0) return err;
  std::memcpy(interleaved, frame.data_, bytes);
  // Read only after processing, since this frame may have changed the recommendation; the caller
  // hands it back with the next frame.
  if (apm->settings.gain_control && analog_level != nullptr) {
    *analog_level = apm->apm->gain_control()->stream_analog_level();
  }
  return 0;
}

// The samples are copied into the frame, so whatever the library does to it never reaches the
// caller's const buffer.
int RawApmAnalyzeRender(RawApm* apm, const int16_t* interleaved, size_t samples_per_channel) {
  webrtc::AudioFrame& frame = apm->render;
  frame.sample_rate_hz_ = apm->sample_rate_hz;
  frame.num_channels_ = apm->render_channels;
  frame.samples_per_channel_ = samples_per_channel;
  std::memcpy(frame.data_, interleaved, samples_per_channel * apm->render_channels * sizeof(int16_t));
  return apm->apm->ProcessReverseStream(&frame);
}

}  // namespace test
}  // namespace vesmo
