#pragma once

// The SDK's source of system audio: every block of the process-wide loopback
// capture becomes one AudioFrame for each push callback.

#include "mervo/modules/media_source/mac/deferred_callback_removals.h"
#include "mervo/modules/media_source/mac/mac_audio_unit.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/media_source.h"

#include <string>

namespace mervo {

inline constexpr int32_t kShareAudioStateError = -120001;
inline constexpr int32_t kShareAudioStopError = -120002;
inline constexpr int32_t kShareAudioCaptureError = -120030;

class ShareAudioSource : public AudioSource {
 public:
  ShareAudioSource();
  ~ShareAudioSource() override;
  ShareAudioSource(const ShareAudioSource&) = delete;
  ShareAudioSource& operator=(const ShareAudioSource&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void RemovePushMediaDataCb(const std::string& id) override;
  Status SetSampleRate(int32_t sample_rate) override;
  Status SetChannels(int32_t channels) override;
  Status SetBitsPerSample(int32_t bits_per_sample) override;
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override;

  // One captured block, on the capture I/O thread.
  void OnAudioData(MacAudioData* data);

 private:
  SourcePushCallbacks<AudioFrameCallback> callbacks_{push_cb_mutex_, push_cbs_, callback_count_};
};

}  // namespace mervo
