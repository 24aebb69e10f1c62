// The room's signalling link events, its volume, level and quality answers,
// and the pull of the mixed remote audio with its per-second figures.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"

#include <algorithm>
#include <map>

namespace mervo {

namespace {

// The quality given to the local user and all remotes while the connection is lost. On this scale
// a larger number is worse, which is why getNetworkQuality merges grades with std::max.
constexpr int32_t kNoConnectionGrade = 6;

// Both ends are allowed. NaN fails both comparisons and is refused as well. The callers' warnings
// spell the range out as text, so a change to the limit has to be made there too.
bool validRemoteVolume(float volume) { return volume >= 0.0f && volume <= Room::kMaxRemoteAudioVolume; }

// Builds a bracketed list for the log: the values 100 and 99 give [100,99], and an empty vector
// gives []. The result of format must be something a std::string can append.
template <typename T, typename Format>
std::string joined(const std::vector<T>& values, Format format) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ",";
    text += format(values[i]);
  }
  return text + "]";
}

}  // namespace

// ---- Signalling link events, on the room loop.

void Room::onConnectionLostInLoop(const std::string& roomId) {
  MERVO_LOG_INFO("room(%s) network loss connection in loop!  drop:", roomId.c_str());
  // Set before the dropped_ check, so the room's state changes even when no report goes out.
  signallingStatus_ = kSignallingLost;
  // A room the server dropped is on its way out; its loss is no news.
  if (dropped_) return;
  report(MERVO_LOG_LINE_SENDER, reportLine("room(%s) onConnectionLost in threadloop.", roomId.c_str()),
         [](RoomCallback& callback) { callback.onConnectionLost(); });
}

// Changes the status and reports it, without touching publishers or subscribers.
void Room::onTryToReconnectInLoop(const std::string& roomId) {
  MERVO_LOG_INFO("room(%s) network try to reconnect in loop!", roomId.c_str());
  signallingStatus_ = kSignallingReconnecting;
  report(MERVO_LOG_LINE_SENDER, reportLine("room(%s) onConnectionRetry in threadloop.", roomId.c_str()),
         [](RoomCallback& callback) { callback.onConnectionRetry(); });
}

// Passes sessionTimeout unchanged to every publisher and subscriber and does not act on it itself.
// An onNetworkRecovery must not remove its own entry from these maps, as that would break the loop
// that is calling it.
void Room::onConnectionRecoveryInLoop(const std::string& roomId, bool sessionTimeout) {
  MERVO_LOG_INFO("room(%s) network recover connection in loop!", roomId.c_str());
  signallingStatus_ = kSignallingRecovered;
  for (auto& entry : audioPublishers_) entry.second->onNetworkRecovery(sessionTimeout);
  for (auto& entry : videoPublishers_) entry.second->onNetworkRecovery(sessionTimeout);
  for (auto& entry : screenPublishers_) entry.second->onNetworkRecovery(sessionTimeout);
  for (auto& entry : audioSubscribers_) entry.second->onNetworkRecovery(sessionTimeout);
  for (auto& entry : videoSubscribers_) entry.second->onNetworkRecovery(sessionTimeout);
  for (auto& entry : screenSubscribers_) entry.second->onNetworkRecovery(sessionTimeout);
  // Comes after the loops, so all streams have been told of the recovery before the layer above
  // is.
  report(MERVO_LOG_LINE_SENDER, reportLine("room(%s) onConnectionRecovery in threadloop.", roomId.c_str()),
         [](RoomCallback& callback) { callback.onConnectionRecovery(); });
}

// ---- Volumes and levels, on the room loop.

void Room::setRemoteAudioMixedVolume(float volume) {
  // A refused value leaves both the stored volume and the engine's scaling as they were.
  if (!validRemoteVolume(volume)) {
    MERVO_LOG_WARN("set remote mixed audio volume failed,valid value is 0 ~ 1.5, not set is %.2f",
                   remoteAudioMixedVolume_);
    return;
  }
  remoteAudioMixedVolume_ = volume;
  // The mixed playout comes from the adapter's held stream; a screen-audio
  // publication has a stream of its own, so scaling "the first publication"
  // could miss the playout altogether.
  mediaEngine_->setMixedOutputVolumeScaling(volume);
}

// Answers from the room's own copy, which setRemoteAudioMixedVolume updates when it accepts a
// value; the engine is not asked. A null pointer is skipped.
void Room::GetRemoteAudioMixedVolume(float* volume) {
  if (volume != nullptr) *volume = remoteAudioMixedVolume_;
  MERVO_LOG_WARN("GetRemoteAudioMixedVolume not support!!!");
}

void Room::setRemoteAudioVolume(int64_t subscribeId, float volume) {
  if (!isEntered()) {
    // The cast matches %lld on platforms where int64_t is long.
    MERVO_LOG_WARN("can not set the volume of subscription[%lld] before the room is entered",
                   static_cast<long long>(subscribeId));
    return;
  }
  const auto found = audioSubscribers_.find(subscribeId);
  // An unknown id is ignored without a log line. The lookup comes before the range check because
  // the warning below names the remote user.
  if (found == audioSubscribers_.end()) return;
  if (!validRemoteVolume(volume)) {
    MERVO_LOG_WARN("set remote userid(%s) audio volume failed,valid value is 0 ~ 1.5,not set is %.2f",
                   found->second->remoteUserId().c_str(), volume);
    return;
  }
  found->second->setOutputVolumeScaling(volume);
}

void Room::getRemoteAudioVolume(int64_t subscribeId, float*) {
  const auto found = audioSubscribers_.find(subscribeId);
  if (found != audioSubscribers_.end()) found->second->GetAudioVolume();
}

// The level is zeroed before the lookup, so an unknown subscription reads as silence and not as
// whatever the caller's variable held.
void Room::getRemoteAudioLevel(int64_t subscribeId, uint32_t* level) {
  if (level == nullptr) return;
  *level = 0;
  const auto found = audioSubscribers_.find(subscribeId);
  if (found != audioSubscribers_.end()) *level = found->second->getRecvAudioLevel();
}

// Reads from the named publication, or from the engine if the id is unknown. Both write to
// localMainAudioVolume_, which is therefore refreshed even when volume is null.
void Room::getLocalMainAudioVolume(int64_t publishId, float* volume) {
  const auto found = audioPublishers_.find(publishId);
  if (found != audioPublishers_.end())
    found->second->getChannelInputVolumeScaling(&localMainAudioVolume_);
  else
    mediaEngine_->getChannelInputVolumeScaling(&localMainAudioVolume_);
  if (volume != nullptr) *volume = localMainAudioVolume_;
}

// Three cases: with no audio publication the engine's input level is used, with a microphone
// publication the first one found answers, and with only other sources, such as screen audio, the
// result is 0.
uint32_t Room::getLocalMixedAudioLevel() {
  uint32_t level = 0;
  if (audioPublishers_.empty()) {
    mediaEngine_->getSpeechInputLevel(&level);
    return level;
  }
  for (auto& entry : audioPublishers_) {
    if (entry.second->sourceType() == AudioSourceType::kMic) {
      entry.second->getSpeechInputLevel(&level);
      return level;
    }
  }
  return 0;
}

// Looks among the camera subscriptions first and then the screen ones; an id found in neither does
// nothing.
void Room::RefreashRemoteKeyFrame(int64_t subscribeId) {
  if (const auto video = videoSubscribers_.find(subscribeId); video != videoSubscribers_.end()) {
    video->second->requestRemoteKeyFrame();
    return;
  }
  if (const auto screen = screenSubscribers_.find(subscribeId); screen != screenSubscribers_.end())
    screen->second->requestRemoteKeyFrame();
}

void Room::SetMediaEngineAudioRenderMute(bool mute) {
  // With no engine the request is dropped, and this method keeps no note of it for later.
  if (mediaEngine_) mediaEngine_->setRenderMute(mute);
}

// ---- Network quality, on the room loop.

void Room::getNetworkQuality(NetQualityInfo* local, std::vector<NetQualityInfo>* remotes) {
  // Both outputs are required; if either is null, neither is written.
  if (local == nullptr || remotes == nullptr) return;
  // The caller may pass the same record again, so the flags are cleared first. A flag that is
  // still false at the end means its statistics block was not filled in this call.
  local->hasMainAudio = local->hasSubAudio = local->hasBigVideo = false;
  local->hasScreen = local->hasSmallVideo = local->hasMiddleVideo = false;
  remotes->clear();
  // Marks a block as filled and folds its grade into the record, keeping the worst. Starting from
  // 0, microphone audio graded 2 and camera video graded 4 leave the record at 4.
  const auto fill = [](NetQualityInfo& record, bool& present, const StreamStatistics& statistics) {
    present = true;
    record.quality = std::max(record.quality, statistics.quality);
  };

  for (auto& entry : audioPublishers_) {
    // Publications with a source other than microphone or screen add nothing to the figures.
    if (entry.second->sourceType() == AudioSourceType::kMic) {
      entry.second->getSendQosStatistics(&local->mainAudio);
      fill(*local, local->hasMainAudio, local->mainAudio);
    } else if (entry.second->sourceType() == AudioSourceType::kScreen) {
      entry.second->getSendQosStatistics(&local->subAudio);
      fill(*local, local->hasSubAudio, local->subAudio);
    }
  }
  if (!videoPublishers_.empty()) {
    // Only the first camera publication is read. Its big layer is always filled, the middle and
    // small ones only while the room has them enabled.
    VideoPublisher& video = *videoPublishers_.begin()->second;
    video.getQosStatistics(&local->bigVideo);
    fill(*local, local->hasBigVideo, local->bigVideo);
    if (middleLayerEnabled_) {
      video.getMiddleQosStatistics(&local->middleVideo);
      fill(*local, local->hasMiddleVideo, local->middleVideo);
    }
    if (smallLayerEnabled_) {
      video.getSmallQosStatistics(&local->smallVideo);
      fill(*local, local->hasSmallVideo, local->smallVideo);
    }
  }
  if (!screenPublishers_.empty()) {
    screenPublishers_.begin()->second->getQosStatistics(&local->screen);
    fill(*local, local->hasScreen, local->screen);
  }
  local->userId = userId_;

  // Merges subscriptions by user, so someone heard and seen gives one record with both blocks. The
  // map also puts the remotes in order of user id.
  std::map<std::string, NetQualityInfo> byUser;
  // Creates the record on first use. The reference stays valid while other users are added,
  // because std::map does not move its elements.
  const auto recordOf = [&byUser](const std::string& userId) -> NetQualityInfo& {
    NetQualityInfo& record = byUser[userId];
    record.userId = userId;
    return record;
  };
  for (auto& entry : audioSubscribers_) {
    AudioSubscriber& subscriber = *entry.second;
    if (subscriber.sourceType() == AudioSourceType::kMic) {
      // recordOf is called inside each branch, so that audio from any other source does not create
      // an empty record for its user.
      NetQualityInfo& record = recordOf(subscriber.remoteUserId());
      subscriber.getRecvQosStatistics(&record.mainAudio);
      fill(record, record.hasMainAudio, record.mainAudio);
    } else if (subscriber.sourceType() == AudioSourceType::kScreen) {
      NetQualityInfo& record = recordOf(subscriber.remoteUserId());
      subscriber.getRecvQosStatistics(&record.subAudio);
      fill(record, record.hasSubAudio, record.subAudio);
    }
  }
  for (auto& entry : videoSubscribers_) {
    NetQualityInfo& record = recordOf(entry.second->remoteUserId());
    // Received video goes into bigVideo whatever its layer, and simulcastType tells which layer it
    // is. With two camera subscriptions to one user the later one overwrites both, while quality
    // keeps the worse grade.
    entry.second->getRecvQosStatistics(&record.bigVideo);
    fill(record, record.hasBigVideo, record.bigVideo);
    record.simulcastType = entry.second->simulcastType();
  }
  for (auto& entry : screenSubscribers_) {
    NetQualityInfo& record = recordOf(entry.second->remoteUserId());
    entry.second->getRecvQosStatistics(&record.screen);
    fill(record, record.hasScreen, record.screen);
  }
  // The records are moved out, so byUser must not be read after this.
  for (auto& entry : byUser) remotes->push_back(std::move(entry.second));

  // A quality of 0 means nothing sent has been graded, so the worst remote grade stands in:
  // remotes at 2 and 3 give 3. With no graded remote either, the result is 1.
  if (local->quality == 0) {
    int32_t worst = 0;
    for (const NetQualityInfo& remote : *remotes) worst = std::max(worst, remote.quality);
    local->quality = worst == 0 ? 1 : worst;
  }
  // Done last, so that it replaces the grades worked out above. The statistics blocks and their
  // flags stay as filled.
  if (isConnectionLost()) {
    local->quality = kNoConnectionGrade;
    for (NetQualityInfo& remote : *remotes) remote.quality = kNoConnectionGrade;
  }
}

// ---- The mixed remote audio, on the reader's thread.

void Room::getMixedAudioData(uint8_t* data, int32_t length, int32_t* sampleRate, int32_t* channels) {
  // Read once, so that the counters and the stored flag agree for this pull even if a subscription
  // comes or goes during the render. Relaxed order is enough, as these atomics only feed log
  // figures and guard no other data.
  const bool hasAudioSubscription = audioSubscriptionCount_.load(std::memory_order_relaxed) > 0;
  mediaEngine_->getRenderData(data, length, sampleRate, channels);
  if (hasAudioSubscription) {
    // Counts the length asked for. Pulls made without an audio subscription are left out and show
    // up as zeros in the statistics.
    mixedPulledBytes_.fetch_add(length, std::memory_order_relaxed);
    mixedPullCount_.fetch_add(1, std::memory_order_relaxed);
  }
  mixedHasAudioSubscription_.store(hasAudioSubscription, std::memory_order_relaxed);
  // The first pull triggers the report, whether or not there is an audio subscription. The flag is
  // used on the reader's thread and not by the statistics tick.
  if (!firstMixedFrameReported_) {
    report(MERVO_LOG_LINE_SENDER, reportLine("room(%s) onFirstMixedAudioFrame in threadloop.", roomId_.c_str()),
           [](RoomCallback& callback) { callback.onFirstMixedAudioFrame(); });
    firstMixedFrameReported_ = true;
  }
}

// The statistics tick, every second on the room loop.
void Room::onMixedAudioStatsTimer() {
  // exchange reads and clears in one step, so a pull that lands in between counts towards the next
  // tick; a load followed by a store would lose it. The two counters are cleared separately, so a
  // single pull can have its bytes in one tick and its count in the next.
  const int32_t bytes = mixedPulledBytes_.exchange(0, std::memory_order_relaxed);
  const int32_t pulls = mixedPullCount_.exchange(0, std::memory_order_relaxed);
  // Bytes per tick equal bytes per second only because the tick is one second long. For example,
  // 192000 bytes give 192000 * 8 / 1024 = 1500 kbps. Another period would need a division here.
  mixedRateHistory_.push_back(static_cast<float>(static_cast<double>(bytes) * 8.0 / 1024.0));
  mixedPullRateHistory_.push_back(pulls);
  // Both histories grow and are cleared together, so checking one size is enough. One line is
  // logged for each kMixedAudioStatsTicks ticks.
  if (mixedRateHistory_.size() < kMixedAudioStatsTicks) return;
  const std::string rates = joined(mixedRateHistory_, [](float value) { return floatToString(value); });
  const std::string pullRates = joined(mixedPullRateHistory_, [](int32_t value) { return std::to_string(value); });
  // The subscription flag is that of the latest pull, not of the whole span the lists cover.
  MERVO_LOG_INFO("room(%s) mix audio playback%skbps fps%s has_audi_sub:%d", roomId_.c_str(), rates.c_str(),
                 pullRates.c_str(), mixedHasAudioSubscription_.load(std::memory_order_relaxed) ? 1 : 0);
  mixedRateHistory_.clear();
  mixedPullRateHistory_.clear();
}

}  // namespace mervo
