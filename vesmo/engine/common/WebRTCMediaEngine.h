// The engine core: one object for the process behind the ime entry. It owns
// every live audio and video stream, sets up the engine log and serves the
// streams: the boost stream-loss management (video streams shed one at a time
// while the network is bad for every stream, brought back after fixed hold
// times), the auxiliary reverse path (every played-out frame reaches the echo
// canceller of every screen-audio stream) and the process-wide audio send
// channel count that selects the audio red size.
//
// Lock order: the engine lock before any stream lock; the boost table lock
// is taken alone or after the engine lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"

namespace vesmo {
class AudioFrame;
class Clock;
}  // namespace vesmo

namespace ime {

// What the boost management keeps of one stream.
struct BoostEntry {
  int64_t rttMs = 0;
  uint8_t fractionLost = 0;  // 0..255 = 0..1
  bool alive = true;         // false while the stream is held lost
  int32_t kind = 0;          // the stream's boost kind at its last report
};

class WebRTCMediaEngine : public AudioStreamEngineCore, public VideoStreamEngineCore {
 public:
  // Boost kinds of the streams.
  static constexpr int32_t kBoostKindCameraBig = 1;
  static constexpr int32_t kBoostKindCameraSmall = 2;
  static constexpr int32_t kBoostKindScreen = 4;
  static constexpr int32_t kBoostKindAudio = 16;
  static constexpr int32_t kBoostKindVideoMask = 0x0f;
  static constexpr int64_t kBoostEvaluationIntervalMs = 4000;
  static constexpr int64_t kBoostBadRttMs = 300;  // bad only above it
  static constexpr uint8_t kBoostBadVideoFractionLost = 31;
  static constexpr uint8_t kBoostBadAudioFractionLost = 13;
  static constexpr size_t kBoostMinEntries = 3;
  static constexpr int64_t kBoostScreenRecoveryMs = 60000;
  static constexpr int64_t kBoostSmallRecoveryMs = 60000;
  static constexpr int64_t kBoostBigRecoveryMs = 180000;

  // The process's core, made on first use under the engine lock; never
  // destroyed.
  static WebRTCMediaEngine* GetWebRTCMediaEngine();

  // A core of its own; the real-time clock unless a test hands one. Streams
  // it makes get the same clock and go with it.
  explicit WebRTCMediaEngine(vesmo::Clock* clock = nullptr);
  ~WebRTCMediaEngine() override;
  WebRTCMediaEngine(const WebRTCMediaEngine&) = delete;
  WebRTCMediaEngine& operator=(const WebRTCMediaEngine&) = delete;

  // Streams. Deleting a stream the core does not hold does nothing.
  WebRTCAudioStream* CreateAudioStream(int32_t audio_stream_type);
  void DeleteAudioStream(WebRTCAudioStream* stream);
  WebRTCVideoStream* CreateVideoStream(int32_t stream_mode);
  void DeleteVideoStream(WebRTCVideoStream* stream);

  // Sets up the engine log once per process (WebRTCMediaEngine_log.cpp).
  void InitWebRTCMediaEngineLog(const char* path, LogCallback callback, int32_t level);

  // The boost switch: on while the lowest bit is set.
  void SetBoostSwitch(int32_t value);
  int32_t BoostSwitch() const { return boost_switch_.load(); }
  bool BoostOn() const { return (boost_switch_.load() & 1) != 0; }

  // The four services the streams call.
  virtual void ReportStreamQuality(const void* stream, int32_t boost_kind, uint8_t fraction_lost, int64_t rtt_ms);
  bool IsStreamBypassed(const void* stream, int32_t channel_kind) override;
  void ProcessAuxiliaryReverseStream(const vesmo::AudioFrame& frame) override;
  virtual void OnAudioSendChannelChanged(bool created);

  // AudioStreamEngineCore / VideoStreamEngineCore.
  void OnAudioSendChannelChanged(const void* stream, bool created) override;
  void ReportStreamQuality(const void* stream, uint8_t fraction_lost, int64_t rtt_ms) override;
  void OnVideoStreamQuality(const void* stream, int32_t channel_kind, uint8_t fraction_lost,
                            int64_t rtt_ms) override;

  // Inspection.
  std::vector<WebRTCAudioStream*> AudioStreams() const;
  std::vector<WebRTCVideoStream*> VideoStreams() const;
  int32_t AudioSendChannelCount() const;
  std::optional<BoostEntry> GetBoostEntry(const void* stream) const;
  size_t BoostEntryCount() const;

 private:
  // The one process-wide engine lock.
  static vesmo::CriticalSection& EngineLock();

  void SetAudioRedSizeLocked(int32_t red_size);
  // Drops a stream's boost entry, under the table lock.
  void ForgetBoostEntry(const void* stream);
  // One evaluation of the boost table, under its lock.
  void EvaluateBoostLocked(int64_t now);

  static constexpr const char* kBoostPrefix = "BOOST ";

  vesmo::Clock* const clock_;
  std::vector<WebRTCAudioStream*> audio_streams_;  // creation order
  std::vector<WebRTCVideoStream*> video_streams_;  // creation order
  int32_t audio_send_channel_count_ = 0;           // under the engine lock
  std::atomic<int32_t> boost_switch_{0};

  vesmo::CriticalSection boost_lock_;
  // Entries in the order they were made: "the first entry" of a kind is the
  // oldest one.
  std::vector<const void*> boost_order_;
  std::unordered_map<const void*, BoostEntry> boost_table_;
  bool evaluation_started_ = false;
  int64_t last_evaluation_ms_ = 0;
  int64_t big_lost_ms_ = 0;
  int64_t small_lost_ms_ = 0;
  int64_t screen_lost_ms_ = 0;
};

}  // namespace ime
