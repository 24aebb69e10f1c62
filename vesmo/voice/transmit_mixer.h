#pragma once

// The send channel's capture processor: every 10 ms of microphone audio is
// brought into a processing format bounded by the send codec, run through
// the stream's audio processing module, and the analog level that gain
// control recommends is kept for the caller.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/modules/include/module_common_types.h"

namespace vesmo {

class AudioProcessing;

class TransmitMixer {
 public:
  explicit TransmitMixer(int instance_id);
  ~TransmitMixer();
  TransmitMixer(const TransmitMixer&) = delete;
  TransmitMixer& operator=(const TransmitMixer&) = delete;

  // The stream's module; not owned.
  int SetAudioProcessingModule(AudioProcessing* audio_processing_module);
  int SetSendCodecInfo(int sample_rate_hz, size_t num_channels);

  // Converts and processes one block of interleaved capture; the returned
  // frame is the mixer's own and valid until the next call.
  AudioFrame* PrepareDemux(const void* audio_samples, size_t samples_per_channel, size_t num_channels,
                           int sample_rate_hz, int delay_ms, int clock_drift, uint16_t current_mic_level,
                           bool key_pressed);

  // The analog level gain control recommended after the last frame.
  int CaptureLevel() const;

  int instance_id() const { return instance_id_; }

 private:
  void ProcessAudio(int delay_ms, int clock_drift, int current_mic_level, bool key_pressed);

  const int instance_id_;
  AudioProcessing* audioproc_ = nullptr;
  // 0 until the send channel installs a codec: the input format then
  // bounds the processing format alone.
  int codec_sample_rate_hz_ = 0;
  size_t codec_num_channels_ = 0;
  AudioFrame audio_frame_;
  PushResampler<int16_t> resampler_;
  int capture_level_ = 0;
};

}  // namespace vesmo
