#include "mervo/modules/media_source/remote_audio_source.h"

#include "mervo/common/foundation/log/xlog.h"

#include <cstring>
#include <utility>

namespace mervo {

RemoteAudioSource::RemoteAudioSource(std::string user_id, std::string stream_id)
    : user_id_(std::move(user_id)), stream_id_(std::move(stream_id)) {
  MERVO_LOG_INFO("RemoteAudioSource::RemoteAudioSource %p", static_cast<void*>(this));
}

RemoteAudioSource::~RemoteAudioSource() {
  MERVO_LOG_INFO("RemoteAudioSource::~RemoteAudioSource %p", static_cast<void*>(this));
}

Status RemoteAudioSource::Start() { return Status(); }
Status RemoteAudioSource::Pause() { return Status(); }
Status RemoteAudioSource::Resume() { return Status(); }
Status RemoteAudioSource::Stop() { return Status(); }

void RemoteAudioSource::SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) {
  push_table_.Install(id, std::move(callback));
  MERVO_LOG_DEBUG("add new cb to remote audio source(userid:%s,streamid:%s)", user_id_.c_str(), stream_id_.c_str());
}

void RemoteAudioSource::RemovePushMediaDataCb(const std::string& id) {
  push_table_.Remove(id);
  MERVO_LOG_DEBUG("remove cb from remote audio source(userid:%s,streamid:%s)", user_id_.c_str(), stream_id_.c_str());
}

void RemoteAudioSource::SetPullDataCb(PullDataCallback callback) {
  if (puller_.load(std::memory_order_acquire) != std::this_thread::get_id() && pull_mutex_.try_lock()) {
    std::lock_guard<std::mutex> lock(pull_mutex_, std::adopt_lock);
    PullDataCallback previous = std::move(pull_);
    pull_ = std::move(callback);
    // A change deferred earlier is older than this one and must not win.
    std::lock_guard<std::mutex> pendingLock(pending_mutex_);
    pending_pull_ = nullptr;
    pending_.store(false, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> pendingLock(pending_mutex_);
  pending_pull_ = std::move(callback);
  pending_.store(true, std::memory_order_release);
}

void RemoteAudioSource::GetAudioData(AudioFrame* frame) {
  if (frame == nullptr) return;
  std::lock_guard<std::mutex> lock(pull_mutex_);
  if (pull_) {
    frame->format_ = kAudioFormatPcm16;
    frame->sample_rate_ = GetSampleRate();
    frame->channels_ = GetChannels();
    // What the pull function reports is not used: the configured pair wins.
    int32_t reportedRate = 0;
    int32_t reportedChannels = 0;
    puller_.store(std::this_thread::get_id(), std::memory_order_release);
    pull_(frame->data_, frame->length_, &reportedRate, &reportedChannels);
    puller_.store(std::thread::id(), std::memory_order_release);
  } else if (frame->data_ != nullptr && frame->length_ > 0) {
    std::memset(frame->data_, 0, static_cast<size_t>(frame->length_));
  }
  applyPendingPullLocked();
}

void RemoteAudioSource::applyPendingPullLocked() {
  if (!pending_.load(std::memory_order_acquire)) return;
  PullDataCallback previous;
  {
    std::lock_guard<std::mutex> pendingLock(pending_mutex_);
    if (!pending_.load(std::memory_order_acquire)) return;
    previous = std::move(pull_);
    pull_ = std::move(pending_pull_);
    pending_pull_ = nullptr;
    pending_.store(false, std::memory_order_release);
  }
}

}  // namespace mervo
