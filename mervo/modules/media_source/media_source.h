#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/media_source/error_code_process.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_state.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace mervo {

// Codes of the base operations.
inline constexpr int32_t kMediaInvalidParameter = -1;
inline constexpr int32_t kMediaNotSupported = -2;

// Base of every source. Start, Pause, Resume and Stop of a concrete source
// hold state_mutex_ for their whole run and walk the state table through
// changeState.
class MediaSource : public ErrorCodeProcess {
 public:
  MediaSource();
  ~MediaSource() override;

  virtual Status Start() = 0;
  virtual Status Pause() = 0;
  virtual Status Resume() = 0;
  virtual Status Stop() = 0;
  virtual void RemovePushMediaDataCb(const std::string& id) = 0;

  // Takes no lock: callers hold state_mutex_ (or accept a racing reader).
  bool changeState(MediaState wanted);
  MediaState getState() const { return state_.load(std::memory_order_acquire); }

 protected:
  // Push callbacks installed through the base tables.
  std::atomic<int32_t> callback_count_{0};
  // Application-fed sources deliver only while it is set.
  std::atomic<bool> running_{false};
  std::recursive_mutex state_mutex_;
  MediaStateTable transition_table_{};
  // Read without the lock by delivery threads.
  std::atomic<MediaState> state_{MediaState::Created};
};

class AudioSource : public MediaSource {
 public:
  static constexpr int32_t kMinSampleRate = 8000;
  static constexpr int32_t kMaxSampleRate = 48000;
  static constexpr int32_t kDefaultDeviceType = 5;

  AudioSource();
  ~AudioSource() override;

  virtual Status SetSampleRate(int32_t sample_rate);
  virtual Status SetChannels(int32_t channels);
  virtual Status SetBitsPerSample(int32_t bits_per_sample);
  virtual Status SetFrameDuration(int32_t duration_ms);
  virtual int32_t GetSampleRate();
  virtual int32_t GetChannels();
  virtual int32_t GetBitsPerSample();
  virtual int32_t GetFrameDuration();
  virtual void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) = 0;
  virtual void PushAudioFrame(const AudioFrame* frame);
  // Neutral slots: nothing in the system gives them a meaning.
  virtual void ReservedAction();
  virtual double ReservedLevel();
  virtual int32_t ReservedFlag();
  virtual void EnableAutoAdjustVolume(bool enable);
  virtual int32_t GetDeviceType();
  virtual std::string GetCurrentDeviceName();

 protected:
  std::recursive_mutex push_cb_mutex_;
  std::map<std::string, AudioFrameCallback> push_cbs_;
  int32_t sample_rate_ = 48000;
  int32_t channels_ = 2;
  int32_t bits_per_sample_ = 16;
  int32_t frame_duration_ = 10;
  // Set by the SDK's threads, read on the capture thread.
  std::atomic<bool> auto_adjust_volume_{false};
  int32_t device_type_ = kDefaultDeviceType;
};

class VideoSource : public MediaSource {
 public:
  static constexpr int32_t kMaxLongSide = 4096;
  static constexpr int32_t kMaxShortSide = 2160;
  static constexpr int32_t kMaxFrameRate = 60;

  VideoSource();
  ~VideoSource() override;

  virtual Status SetResolution(int32_t width, int32_t height);
  virtual Status SetFrameRate(int32_t frame_rate);
  virtual int32_t GetFrameRate();
  virtual std::pair<int32_t, int32_t> GetResolution();
  // Neutral slot: true in every class.
  virtual bool ReservedQuery();
  virtual Status SetCameraFacing(int32_t facing);
  virtual Status SwitchCamera();
  virtual Status SetResolutionMode(int32_t mode);
  // The flag is only logged by the camera source.
  virtual void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) = 0;
  virtual Status SetCurrentDevice(const std::string& device_id);
  virtual void PushVideoFrame(const VideoFrame* frame);

 protected:
  std::recursive_mutex push_cb_mutex_;
  std::map<std::string, VideoFrameCallback> push_cbs_;
  int32_t frame_rate_ = 30;
  int32_t width_ = 1280;
  int32_t height_ = 720;
};

// The capture-target operations are added by the screen capture source's own
// code; this base keeps the identifier text and the status observer.
class ScreenSource : public VideoSource {
 public:
  ScreenSource();
  ~ScreenSource() override;

  virtual void SetSourceIdText(const std::string& text);
  virtual void SetSourceStatuCb(const std::shared_ptr<SourceCallBack>& observer);

 protected:
  std::mutex screen_mutex_;
  std::weak_ptr<SourceCallBack> status_observer_;
  int32_t screen_value_ = 10;
  std::string source_id_text_;
};

}  // namespace mervo
