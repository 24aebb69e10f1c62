#include "vesmo/engine/common/WebRTCMediaEngine.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/init_signal_processing.h"

namespace ime {

vesmo::CriticalSection& WebRTCMediaEngine::EngineLock() {
  static vesmo::CriticalSection lock;
  return lock;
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

WebRTCMediaEngine::~WebRTCMediaEngine() = default;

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
  auto it = std::find(audio_streams_.begin(), audio_streams_.end(), stream);
  if (it == audio_streams_.end()) return;
  audio_streams_.erase(it);
  {
    vesmo::CritScope table_lock(&boost_lock_);
    boost_table_.erase(stream);
    boost_order_.erase(std::remove(boost_order_.begin(), boost_order_.end(), stream), boost_order_.end());
  }
  delete stream;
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
  {
    vesmo::CritScope table_lock(&boost_lock_);
    boost_table_.erase(stream);
    boost_order_.erase(std::remove(boost_order_.begin(), boost_order_.end(), stream), boost_order_.end());
  }
  delete stream;
}

void WebRTCMediaEngine::SetBoostSwitch(int32_t value) { boost_switch_.store(value); }

void WebRTCMediaEngine::ReportStreamQuality(const void*, int32_t, uint8_t, int64_t) {}

bool WebRTCMediaEngine::IsStreamBypassed(const void*, int32_t) { return false; }

void WebRTCMediaEngine::ProcessAuxiliaryReverseStream(const vesmo::AudioFrame&) {}

void WebRTCMediaEngine::OnAudioSendChannelChanged(bool) {}

void WebRTCMediaEngine::OnAudioSendChannelChanged(const void*, bool created) { OnAudioSendChannelChanged(created); }

void WebRTCMediaEngine::ReportStreamQuality(const void* stream, uint8_t fraction_lost, int64_t rtt_ms) {
  ReportStreamQuality(stream, kBoostKindAudio, fraction_lost, rtt_ms);
}

void WebRTCMediaEngine::OnVideoStreamQuality(const void* stream, int32_t channel_kind, uint8_t fraction_lost,
                                             int64_t rtt_ms) {
  ReportStreamQuality(stream, channel_kind, fraction_lost, rtt_ms);
}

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

void WebRTCMediaEngine::SetAudioRedSizeLocked(int32_t) {}

}  // namespace ime
