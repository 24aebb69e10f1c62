#pragma once

// The SDK's microphone source on the process-wide capture object: its states
// start and stop the capture, every captured buffer becomes one AudioFrame for
// each push callback, the capture's notices reach the error observer, and the
// engine's recommended level comes back through the frame and is written to
// the input device's volume.

#include "mervo/modules/media_source/mac/deferred_callback_removals.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace mervo {

inline constexpr int32_t kMicStateError = -120001;
inline constexpr int32_t kMicStopError = -120002;
inline constexpr int32_t kMicCaptureError = -120030;
// Device profile of the two speakerphones the engine tunes for.
inline constexpr int32_t kMicSpeakerphoneDeviceType = 4;

class MacMicrophoneSource : public AudioSource {
 public:
  // The adjustment runs on every tenth buffer, for differences of at least
  // four levels.
  static constexpr uint64_t kAdjustEveryBuffers = 10;
  static constexpr int64_t kAdjustMinDifference = 4;
  static constexpr uint32_t kMaxLevel = 255;

  // Makes this class the media registry's microphone source, made on first use. The
  // device manager's creation calls it at the SDK's start-up; calling it
  // again changes nothing.
  static void RegisterFactory();

  MacMicrophoneSource();
  ~MacMicrophoneSource() override;
  MacMicrophoneSource(const MacMicrophoneSource&) = delete;
  MacMicrophoneSource& operator=(const MacMicrophoneSource&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void RemovePushMediaDataCb(const std::string& id) override;
  Status SetSampleRate(int32_t sample_rate) override;
  Status SetChannels(int32_t channels) override;
  Status SetBitsPerSample(int32_t bits_per_sample) override;
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override;
  std::string GetCurrentDeviceName() override;

  // Through the audio device adapter, which records the choice.
  void SetCurrentDeviceId(const char* uid);
  // The capture's device uid (it may choose the default first).
  std::string GetCurrentDeviceId();

  // The capture's data and error blocks.
  void OnCaptureData(NqMacCaptureAudioData* data);
  void OnCaptureError(int code, const std::string& text);

  // The frame's volume feedback: the engine's recommended capture level.
  void SetMediaVolume(uint32_t volume);
  uint32_t mediaVolume() const { return media_volume_.load(); }
  int32_t captureVolume() const { return capture_volume_.load(); }
  uint64_t bufferCount() const { return buffer_count_.load(); }
  int32_t callbackCount() const { return callback_count_.load(); }

 private:
  // On the I/O thread, under push_cb_mutex_.
  void AutoAdjustVolumeBaseOnFeedbackFromMediaEngine();
  void UpdateDeviceProfile();

  // The capture that holds this source's blocks. The blocks run under the
  // capture's own lock, so they reach it through this, never through
  // sharedInstance, whose guard is taken before that lock.
  std::weak_ptr<NqMacAudioCapture> capture_;
  std::atomic<uint32_t> media_volume_{0};
  std::atomic<int32_t> capture_volume_{0};
  AudioFrame frame_;
  std::atomic<uint64_t> buffer_count_{0};
  SourcePushCallbacks<AudioFrameCallback> callbacks_{push_cb_mutex_, push_cbs_, callback_count_};
};

}  // namespace mervo
