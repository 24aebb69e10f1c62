/*
 * Fills a caller's audio frame on the caller's thread, either through the installed pull function
 * or with zeros when there is none. The pull slot keeps its lock for the whole call and applies a
 * change made meanwhile before letting go. Push callbacks go into a separate table that nothing
 * here delivers from, and the life cycle calls return a default Status without touching any state.
 */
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

void RemoteAudioSource::SetPullDataCb(PullDataCallback callback) { pull_.Change(std::move(callback)); }

void RemoteAudioSource::GetAudioData(AudioFrame* frame) {
  if (frame == nullptr) return;
  // The format, rate and channels are written inside the callable, which runs only when a function
  // is installed; this is what leaves them untouched in the silent case.
  const bool pulled = pull_.PullThenApplyPending([this, frame](const PullDataCallback& pull) {
    frame->format_ = kAudioFormatPcm16;
    frame->sample_rate_ = GetSampleRate();
    frame->channels_ = GetChannels();
    // What the pull function reports is not used: the configured pair wins.
    int32_t reportedRate = 0;
    int32_t reportedChannels = 0;
    pull(frame->data_, frame->length_, &reportedRate, &reportedChannels);
  });
  // Zero is silence in signed 16-bit PCM. The check for a positive length also keeps a negative
  // one from becoming a huge size_t in the memset.
  if (!pulled && frame->data_ != nullptr && frame->length_ > 0) {
    std::memset(frame->data_, 0, static_cast<size_t>(frame->length_));
  }
}

}  // namespace mervo
