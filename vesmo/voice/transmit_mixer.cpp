#include "vesmo/voice/transmit_mixer.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/voice/utility.h"

namespace vesmo {

namespace {

constexpr int kNativeSampleRatesHz[] = {8000, 16000, 32000, 48000};

}  // namespace

TransmitMixer::TransmitMixer(int instance_id) : instance_id_(instance_id) {}

TransmitMixer::~TransmitMixer() = default;

int TransmitMixer::SetAudioProcessingModule(AudioProcessing* audio_processing_module) {
  audioproc_ = audio_processing_module;
  return 0;
}

int TransmitMixer::SetSendCodecInfo(int sample_rate_hz, size_t num_channels) {
  codec_sample_rate_hz_ = sample_rate_hz;
  codec_num_channels_ = num_channels;
  return 0;
}

AudioFrame* TransmitMixer::PrepareDemux(const void* audio_samples, size_t samples_per_channel, size_t num_channels,
                                        int sample_rate_hz, int delay_ms, int clock_drift, uint16_t current_mic_level,
                                        bool key_pressed) {
  // The lowest native rate that keeps everything the input and the codec
  // both carry; nothing is gained by processing more channels or a higher
  // rate than the codec sends.
  const int bound_hz = codec_sample_rate_hz_ > 0 ? std::min(sample_rate_hz, codec_sample_rate_hz_) : sample_rate_hz;
  audio_frame_.sample_rate_hz_ = kNativeSampleRatesHz[std::size(kNativeSampleRatesHz) - 1];
  for (int rate_hz : kNativeSampleRatesHz) {
    if (rate_hz >= bound_hz) {
      audio_frame_.sample_rate_hz_ = rate_hz;
      break;
    }
  }
  audio_frame_.num_channels_ = codec_num_channels_ > 0 ? std::min(num_channels, codec_num_channels_) : num_channels;

  RemixAndResample(static_cast<const int16_t*>(audio_samples), samples_per_channel, num_channels, sample_rate_hz,
                   &resampler_, &audio_frame_);

  ProcessAudio(delay_ms, clock_drift, current_mic_level, key_pressed);
  return &audio_frame_;
}

int TransmitMixer::CaptureLevel() const { return capture_level_; }

void TransmitMixer::ProcessAudio(int delay_ms, int clock_drift, int current_mic_level, bool key_pressed) {
  if (audioproc_ == nullptr) return;
  // The module clamps the delay to its own range; its complaint changes
  // nothing here.
  audioproc_->set_stream_delay_ms(delay_ms);

  GainControl* agc = audioproc_->gain_control();
  if (agc->set_stream_analog_level(current_mic_level) != 0) {
    RTC_LOG(LS_ERROR) << "set_stream_analog_level failed: current_mic_level = " << current_mic_level;
  }

  EchoCancellation* aec = audioproc_->echo_cancellation();
  if (aec->is_drift_compensation_enabled()) {
    aec->set_stream_drift_samples(clock_drift);
  }

  audioproc_->set_stream_key_pressed(key_pressed);

  const int err = audioproc_->ProcessStream(&audio_frame_);
  if (err != 0) {
    RTC_LOG(LS_ERROR) << "ProcessStream() error: " << err;
  }

  // Read after every frame: the level follows the frame just analysed.
  capture_level_ = agc->stream_analog_level();
  RTC_LOG(LS_VERBOSE) << "ProcessAudio, current_mic_level = " << current_mic_level
                      << " , out mic level = " << capture_level_;
}

}  // namespace vesmo
