#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include "brisko/brisko.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include <string_view>
#include <utility>

namespace mervo {

namespace {

// The library names its RTMP URL in many lines; the user information and
// the query of one carry stream keys, so each is masked before the line
// reaches the SDK's log.
std::string maskRtmpUrlsInText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t found = text.find("rtmp", at);
    if (found == std::string_view::npos) break;
    const std::string_view rest = text.substr(found);
    const bool url = rest.substr(0, 7) == "rtmp://" || rest.substr(0, 8) == "rtmps://";
    if (!url) {
      out.append(text.substr(at, found + 4 - at));
      at = found + 4;
      continue;
    }
    size_t end = found;
    while (end < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[end]);
      if (c <= ' ' || c == '\'' || c == '"' || c == 0x7f) break;
      ++end;
    }
    out.append(text.substr(at, found - at));
    out.append(rtmp::maskRtmpUrl(text.substr(found, end - found)));
    at = end;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace

void RtmpSinkManager::RelayLibraryLog(int32_t level, const char* text) {
  int sdk_level;
  switch (level) {
    case brisko::kLogError:
      sdk_level = kLogError;
      break;
    case brisko::kLogWarning:
      sdk_level = kLogWarn;
      break;
    case brisko::kLogInfo:
      sdk_level = kLogInfo;
      break;
    case brisko::kLogDebug:
      sdk_level = kLogDebug;
      break;
    default:
      return;
  }
  if (sdk_level > logLevel()) return;
  const std::string line = maskRtmpUrlsInText(text != nullptr ? text : "");
  MERVO_LOG(sdk_level, "<BRISKO> %s", line.c_str());
}

RtmpSinkManager::RtmpSinkManager(const RtmpSinkConfig& config) : RtmpSinkManager(config, RtmpPusher::Hooks{}) {}

RtmpSinkManager::RtmpSinkManager(const RtmpSinkConfig& config, RtmpPusher::Hooks hooks)
    : config_(config), hooks_(std::move(hooks)) {
  // The library keeps the first relay of the process; a later one changes nothing.
  brisko::SetLogCallback(&RtmpSinkManager::RelayLibraryLog);
  // The dispatch URL comes from the service's configuration: its query and
  // user information are masked like any other URL.
  MERVO_LOG_INFO(
      "<RTMPLOG>RtmpSinkManager::RtmpSinkManager ctor, dispatch_server_addr:%s debug ip:%s debug port:%d roomid:%s "
      "this:%p",
      rtmp::maskRtmpUrl(config_.dispatch_url).c_str(), config_.debug_server_ip.c_str(), config_.debug_server_port,
      config_.room_id.c_str(), static_cast<const void*>(this));
}

RtmpSinkManager::~RtmpSinkManager() {
  MERVO_LOG_INFO("<RTMPLOG>RtmpSinkManager::RtmpSinkManager dtor, roomid:%s this:%p", config_.room_id.c_str(),
                 static_cast<const void*>(this));
  std::map<std::string, std::shared_ptr<RtmpSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks.swap(sinks_);
  }
  // A sink whose last reference goes here stops its pushers.
}

NqRTCAudioFramePlayCallback* RtmpSinkManager::GetRtmpAudioSinkCallBack(const std::string& user_id,
                                                                       bool screen_audio) {
  MERVO_LOG_INFO("<RTMPLOG>GetRtmpAudioSinkCallBack for %s-%s", config_.room_id.c_str(), user_id.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<RtmpSink>& sink = sinks_[user_id];
  if (!sink) sink = std::make_shared<RtmpSink>(config_, user_id, hooks_);
  sink->EnableAudio(true, screen_audio);
  return sink.get();
}

NqRTCVideoRenderCallback* RtmpSinkManager::GetRtmpVideoSinkCallBack(const std::string& user_id,
                                                                    int32_t stream_type) {
  MERVO_LOG_INFO("<RTMPLOG>GetRtmpVideoSinkCallBack for %s-%s", config_.room_id.c_str(), user_id.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<RtmpSink>& sink = sinks_[user_id];
  if (!sink) sink = std::make_shared<RtmpSink>(config_, user_id, hooks_);
  sink->EnableVideo(true, stream_type);
  return sink.get();
}

void RtmpSinkManager::FreeRtmpAudioSinkCallBack(const std::string& user_id, bool screen_audio) {
  MERVO_LOG_INFO("<RTMPLOG>FreeRtmpAudioSinkCallBack for %s-%s", config_.room_id.c_str(), user_id.c_str());
  std::shared_ptr<RtmpSink> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sinks_.find(user_id);
  if (found == sinks_.end()) {
    MERVO_LOG_WARN("<RTMPLOG>!!! not found audio rtmp sink for roomid:%s userid:%s", config_.room_id.c_str(),
                   user_id.c_str());
    return;
  }
  found->second->EnableAudio(false, screen_audio);
  if (found->second->isIdle()) {
    gone = std::move(found->second);
    sinks_.erase(found);
  }
}

void RtmpSinkManager::FreeRtmpVideoSinkCallBack(const std::string& user_id, int32_t stream_type) {
  MERVO_LOG_INFO("<RTMPLOG>FreeRtmpVideoSinkCallBack for %s-%s", config_.room_id.c_str(), user_id.c_str());
  std::shared_ptr<RtmpSink> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sinks_.find(user_id);
  if (found == sinks_.end()) {
    MERVO_LOG_WARN("<RTMPLOG>!!! not found video rtmp sink for roomid:%s userid:%s", config_.room_id.c_str(),
                   user_id.c_str());
    return;
  }
  found->second->EnableVideo(false, stream_type);
  if (found->second->isIdle()) {
    gone = std::move(found->second);
    sinks_.erase(found);
  }
}

int32_t RtmpSinkManager::GetRtmpVideoCount(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sinks_.find(user_id);
  return found == sinks_.end() ? 0 : found->second->relayedVideoCount();
}

}  // namespace mervo
