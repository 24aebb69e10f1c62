#include "mervo/mervo_sdk/src/nq_rtc_custom_video_source.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

NqRTCCustomVideoSource::NqRTCCustomVideoSource() {
  MERVO_LOG_INFO("NqRTCCustomVideoSource ctor: %p", static_cast<void*>(this));
}

NqRTCCustomVideoSource::~NqRTCCustomVideoSource() {
  MERVO_LOG_INFO("NqRTCCustomVideoSource dtor: %p", static_cast<void*>(this));
}

Status NqRTCCustomVideoSource::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("NqRTCCustomVideoSource Start: %p", static_cast<void*>(this));
  if (changeState(MediaState::Starting)) {
    running_.store(true, std::memory_order_release);
    changeState(MediaState::Started);
    return Status();
  }
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("Custom Video Source has started, ignore this operation");
    return Status();
  }
  return Status(kStartErrorCode, "Custom Video Source Start error");
}

Status NqRTCCustomVideoSource::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (changeState(MediaState::Pausing)) {
    running_.store(false, std::memory_order_release);
    changeState(MediaState::Pased);
    return Status();
  }
  if (getState() == MediaState::Pased) {
    MERVO_LOG_INFO("Custom Viideo Source has paused, ignore this operation");
    return Status();
  }
  return Status(kPauseErrorCode, "Custom Viideo Source Pause error");
}

Status NqRTCCustomVideoSource::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (changeState(MediaState::Resuming)) {
    running_.store(true, std::memory_order_release);
    changeState(MediaState::Started);
    return Status();
  }
  return Status(kResumeErrorCode, "Custom Video Source Resume error");
}

Status NqRTCCustomVideoSource::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("NqRTCCustomVideoSource Stop: %p", static_cast<void*>(this));
  if (changeState(MediaState::Stopping)) {
    running_.store(false, std::memory_order_release);
    changeState(MediaState::Stopped);
    return Status();
  }
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("Custom Video Source has stopped, ignore this operation");
    return Status();
  }
  return Status(kStopErrorCode, "Custom Video Source stop error");
}

void NqRTCCustomVideoSource::SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool) {
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  callback_count_.fetch_add(1, std::memory_order_acq_rel);
  push_cbs_[id] = std::move(callback);
}

void NqRTCCustomVideoSource::RemovePushMediaDataCb(const std::string& id) {
  if (callback_count_.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    auto found = push_cbs_.find(id);
    // The entry stays: a delivery walking the map may be inside this call.
    if (found != push_cbs_.end() && found->second) {
      callback_count_.fetch_sub(1, std::memory_order_acq_rel);
      found->second = nullptr;
    }
  }
  if (callback_count_.load(std::memory_order_acquire) == 0) Stop();
}

void NqRTCCustomVideoSource::PushVideoFrame(const VideoFrame* frame) {
  if (!running_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  for (const auto& entry : push_cbs_) {
    if (!entry.second) continue;
    // A copy, so a callback may replace or remove itself while it runs.
    VideoFrameCallback callback = entry.second;
    callback(frame);
  }
}

}  // namespace mervo
