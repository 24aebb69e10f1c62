/*
 * Keeps the engine's streams and picks the video stream to shed when the network is bad for all of
 * them. Creating and deleting streams changes two lists under one process-wide lock, which also
 * guards the send channel count and the calls that go out to every audio stream. Quality reports
 * fill a table under a separate lock, and a report also runs the evaluation once the interval has
 * passed. Shedding only clears a flag in the table, which IsStreamBypassed reads.
 */
#include "vesmo/engine/common/WebRTCMediaEngine.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/init_signal_processing.h"

namespace ime {

vesmo::CriticalSection& WebRTCMediaEngine::EngineLock() {
  // Never destroyed, like the core: streams may still be deleted while
  // the process's statics go.
  static vesmo::CriticalSection* const lock = new vesmo::CriticalSection();
  return *lock;
}

WebRTCMediaEngine* WebRTCMediaEngine::GetWebRTCMediaEngine() {
  static WebRTCMediaEngine* engine = nullptr;
  vesmo::CritScope lock(&EngineLock());
  if (engine == nullptr) {
    RTC_LOG(LS_INFO) << "WebRTCMediaEngine" << ": ";
    vesmo::InitSignalProcessing();
    engine = new WebRTCMediaEngine();
  }
  return engine;
}

WebRTCMediaEngine::WebRTCMediaEngine(vesmo::Clock* clock)
    : clock_(clock != nullptr ? clock : vesmo::Clock::GetRealTimeClock()) {}

// Only a core of its own goes (the process's core never does); the streams
// it still holds go with it.
WebRTCMediaEngine::~WebRTCMediaEngine() {
  while (!video_streams_.empty()) DeleteVideoStream(video_streams_.back());
  while (!audio_streams_.empty()) DeleteAudioStream(audio_streams_.back());
}

WebRTCAudioStream* WebRTCMediaEngine::CreateAudioStream(int32_t audio_stream_type) {
  RTC_LOG(LS_INFO) << "CreateAudioStream" << ": ";
  vesmo::CritScope lock(&EngineLock());
  auto* stream = new WebRTCAudioStream(audio_stream_type, clock_);
  stream->SetEngineCore(this);
  audio_streams_.push_back(stream);
  return stream;
}

void WebRTCMediaEngine::DeleteAudioStream(WebRTCAudioStream* stream) {
  RTC_LOG(LS_INFO) << "DeleteAudioStream" << ": ";
  vesmo::CritScope lock(&EngineLock());
  // Compares addresses only, so a null or unknown pointer is never followed.
  auto it = std::find(audio_streams_.begin(), audio_streams_.end(), stream);
  if (it == audio_streams_.end()) return;
  audio_streams_.erase(it);
  ForgetBoostEntry(stream);
  delete stream;
  // Its threads may have reported until the destructor stopped them.
  ForgetBoostEntry(stream);
}

WebRTCVideoStream* WebRTCMediaEngine::CreateVideoStream(int32_t stream_mode) {
  RTC_LOG(LS_INFO) << "CreateVideoStream" << ": ";
  vesmo::CritScope lock(&EngineLock());
  auto* stream = new WebRTCVideoStream(static_cast<int8_t>(stream_mode), clock_);
  stream->SetEngineCore(this);
  video_streams_.push_back(stream);
  return stream;
}

void WebRTCMediaEngine::DeleteVideoStream(WebRTCVideoStream* stream) {
  RTC_LOG(LS_INFO) << "DeleteVideoStream" << ": ";
  vesmo::CritScope lock(&EngineLock());
  auto it = std::find(video_streams_.begin(), video_streams_.end(), stream);
  if (it == video_streams_.end()) return;
  video_streams_.erase(it);
  ForgetBoostEntry(stream);
  delete stream;
  // Its threads may have reported until the destructor stopped them.
  ForgetBoostEntry(stream);
}

// Entries are keyed by address, so one left behind could pass its lost state to a later stream
// allocated at the same place. Both containers change together: EvaluateBoostLocked uses
// operator[], which would add a default entry for a key found only in boost_order_.
void WebRTCMediaEngine::ForgetBoostEntry(const void* stream) {
  vesmo::CritScope table_lock(&boost_lock_);
  boost_table_.erase(stream);
  boost_order_.erase(std::remove(boost_order_.begin(), boost_order_.end(), stream), boost_order_.end());
}

// Switching off leaves the table as it is: no stream is bypassed meanwhile, but an entry still
// held lost counts again once the switch is back on.
void WebRTCMediaEngine::SetBoostSwitch(int32_t value) { boost_switch_.store(value); }

void WebRTCMediaEngine::ReportStreamQuality(const void* stream, int32_t boost_kind, uint8_t fraction_lost,
                                            int64_t rtt_ms) {
  if (!BoostOn() || boost_kind == 0) return;
  vesmo::CritScope lock(&boost_lock_);
  // An existing entry keeps its alive flag and its place in the order.
  auto [it, inserted] = boost_table_.try_emplace(stream);
  if (inserted) boost_order_.push_back(stream);
  it->second.rttMs = rtt_ms;
  it->second.fractionLost = fraction_lost;
  it->second.kind = boost_kind;

  bool has_audio = false;
  for (const auto& [key, entry] : boost_table_) has_audio = has_audio || entry.kind == kBoostKindAudio;
  // Shedding needs at least three entries, one of them audio. Audio plus one camera stream makes
  // two, so a stream held lost comes back at once, without waiting out its hold time.
  if (!has_audio || boost_table_.size() < kBoostMinEntries) {
    for (auto& [key, entry] : boost_table_) entry.alive = true;
    return;
  }

  const int64_t now = clock_->TimeInMilliseconds();
  if (!evaluation_started_) {
    // The first attempt only starts the interval.
    evaluation_started_ = true;
    last_evaluation_ms_ = now;
    return;
  }
  // After a first attempt at 1000 ms, a report at 4999 returns here and one at 5000 evaluates.
  if (now - last_evaluation_ms_ < kBoostEvaluationIntervalMs) return;
  last_evaluation_ms_ = now;
  EvaluateBoostLocked(now);
}

void WebRTCMediaEngine::EvaluateBoostLocked(int64_t now) {
  bool big_lost = false;
  bool small_lost = false;
  for (const void* key : boost_order_) {
    const BoostEntry& entry = boost_table_[key];
    if (entry.kind == kBoostKindCameraBig && !entry.alive) {
      big_lost = true;
      RTC_LOG(LS_INFO) << kBoostPrefix << "High stream already lost before";
    } else if (entry.kind == kBoostKindCameraSmall && !entry.alive) {
      small_lost = true;
      RTC_LOG(LS_INFO) << kBoostPrefix << "Low stream already lost before";
    }
  }

  size_t bad = 0;
  for (const auto& [key, entry] : boost_table_) {
    // At 301 ms, video is bad from a loss of 31/255 (about 12%) and audio from 13/255 (about 5%);
    // at 300 ms neither is. An entry of kind 32 would match neither branch and never count as bad.
    if (entry.rttMs <= kBoostBadRttMs) continue;
    if ((entry.kind & kBoostKindVideoMask) != 0) {
      if (entry.fractionLost >= kBoostBadVideoFractionLost) ++bad;
    } else if (entry.kind == kBoostKindAudio) {
      if (entry.fractionLost >= kBoostBadAudioFractionLost) ++bad;
    }
  }

  // One stream that is not bad is enough to try recovery. At most one comes back per evaluation,
  // the oldest whose hold time has passed; a screen lost at 0 is still held at exactly 60000 ms.
  if (bad < boost_table_.size()) {
    for (const void* key : boost_order_) {
      BoostEntry& entry = boost_table_[key];
      if (entry.alive) continue;
      const char* recovered = nullptr;
      if (entry.kind == kBoostKindScreen && now - screen_lost_ms_ > kBoostScreenRecoveryMs) {
        recovered = "Recover screen stream from lost state";
      } else if (entry.kind == kBoostKindCameraSmall && now - small_lost_ms_ > kBoostSmallRecoveryMs) {
        recovered = "Recover low stream from lost state";
      } else if (entry.kind == kBoostKindCameraBig && now - big_lost_ms_ > kBoostBigRecoveryMs) {
        recovered = "Recover high stream from lost state";
      }
      if (recovered != nullptr) {
        entry.alive = true;
        RTC_LOG(LS_INFO) << kBoostPrefix << recovered;
        return;
      }
    }
    return;
  }

  RTC_LOG(LS_INFO) << kBoostPrefix << "All streams worsely lost";
  BoostEntry* first = nullptr;
  // One lost stream marks its whole kind as lost, so with one stream of each kind and everything
  // staying bad, successive evaluations shed the big camera stream, then the small one, then the
  // screen.
  const int32_t wanted = !big_lost ? kBoostKindCameraBig : !small_lost ? kBoostKindCameraSmall : kBoostKindScreen;
  for (const void* key : boost_order_) {
    BoostEntry& entry = boost_table_[key];
    if (entry.kind == wanted) {
      first = &entry;
      break;
    }
  }
  if (first == nullptr) return;
  // With big_lost false, no big entry is held lost, so this one is alive without a check. The same
  // holds for the small one; the screen has no such flag and is tested below.
  if (wanted == kBoostKindCameraBig) {
    first->alive = false;
    big_lost_ms_ = now;
    RTC_LOG(LS_INFO) << kBoostPrefix << "High stream to be lost state";
  } else if (wanted == kBoostKindCameraSmall) {
    first->alive = false;
    small_lost_ms_ = now;
    RTC_LOG(LS_INFO) << kBoostPrefix << "Low stream to be lost state";
  } else if (first->alive) {
    first->alive = false;
    screen_lost_ms_ = now;
    RTC_LOG(LS_INFO) << kBoostPrefix << "Screen stream to be lost state";
  } else {
    RTC_LOG(LS_INFO) << kBoostPrefix << "Screen stream already lost before";
  }
}

bool WebRTCMediaEngine::IsStreamBypassed(const void* stream, int32_t channel_kind) {
  if (!BoostOn()) return false;
  vesmo::CritScope lock(&boost_lock_);
  auto it = boost_table_.find(stream);
  // A stream without an entry, such as one that has not reported yet, is not bypassed.
  if (it == boost_table_.end() || it->second.alive) return false;
  RTC_LOG(LS_INFO) << kBoostPrefix << "This stream bypass, is " << channel_kind;
  return true;
}

void WebRTCMediaEngine::ProcessAuxiliaryReverseStream(const vesmo::AudioFrame& frame) {
  // Held across the loop so that no stream is deleted while it is being called.
  vesmo::CritScope lock(&EngineLock());
  for (WebRTCAudioStream* stream : audio_streams_) stream->ProcessAuxiliaryReverse(frame);
}

void WebRTCMediaEngine::OnAudioSendChannelChanged(bool created) {
  vesmo::CritScope lock(&EngineLock());
  // The size changes only between one and two channels: 1 to 2 sets 0 and 2 to 1 sets 1, while 0
  // to 1 and 3 to 2 set nothing.
  const int32_t before = audio_send_channel_count_;
  if (created) {
    audio_send_channel_count_ = before + 1;
    if (before > 0) SetAudioRedSizeLocked(0);
  } else {
    audio_send_channel_count_ = before - 1;
    if (before <= 2) SetAudioRedSizeLocked(1);
  }
}

void WebRTCMediaEngine::OnAudioSendChannelChanged(const void*, bool created) { OnAudioSendChannelChanged(created); }

void WebRTCMediaEngine::ReportStreamQuality(const void* stream, uint8_t fraction_lost, int64_t rtt_ms) {
  ReportStreamQuality(stream, kBoostKindAudio, fraction_lost, rtt_ms);
}

void WebRTCMediaEngine::OnVideoStreamQuality(const void* stream, int32_t channel_kind, uint8_t fraction_lost,
                                             int64_t rtt_ms) {
  ReportStreamQuality(stream, channel_kind, fraction_lost, rtt_ms);
}

// The returned list is a copy, but its streams may be deleted once the lock is released.
std::vector<WebRTCAudioStream*> WebRTCMediaEngine::AudioStreams() const {
  vesmo::CritScope lock(&EngineLock());
  return audio_streams_;
}

std::vector<WebRTCVideoStream*> WebRTCMediaEngine::VideoStreams() const {
  vesmo::CritScope lock(&EngineLock());
  return video_streams_;
}

int32_t WebRTCMediaEngine::AudioSendChannelCount() const {
  vesmo::CritScope lock(&EngineLock());
  return audio_send_channel_count_;
}

std::optional<BoostEntry> WebRTCMediaEngine::GetBoostEntry(const void* stream) const {
  vesmo::CritScope lock(&boost_lock_);
  auto it = boost_table_.find(stream);
  if (it == boost_table_.end()) return std::nullopt;
  return it->second;
}

size_t WebRTCMediaEngine::BoostEntryCount() const {
  vesmo::CritScope lock(&boost_lock_);
  return boost_table_.size();
}

// The caller holds the engine lock. Only streams listed at this moment get the size.
void WebRTCMediaEngine::SetAudioRedSizeLocked(int32_t red_size) {
  for (WebRTCAudioStream* stream : audio_streams_) stream->SetRedSize(red_size);
}

}  // namespace ime
