/*
 * Keeps a table of music sources by id and passes playback commands to them, while a separate
 * relay forwards source events to one observer per id. Sources enter the table through
 * addMusicSource and leave through stopPlayMusic, stopAllMusic, replacement or destruction. The
 * facade hears when the first source arrives in an empty table and when stopPlayMusic takes out
 * the last one. tableMutex_ guards the table and consumerMutex_ the shared mixer; where both are
 * held, tableMutex_ is taken first.
 */
#include "mervo/mervo_sdk/src/nq_rtc_audio_effect_manager.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/modules/filter/audio_mix_filter.h"
#include "mervo/modules/media_consumer/mix_music_consumer.h"

#include <utility>

namespace mervo {

// ---- Source events.

NqRCTSourceProcessCallback::NqRCTSourceProcessCallback(std::shared_ptr<NqRTCLogReport> logReport)
    : logReport_(std::move(logReport)) {}

// The report goes out even when no observer is set for the id. The observer then runs with mutex_
// held; because the mutex is recursive, it may call setMusicObserver from inside the event on the
// same thread.
void NqRCTSourceProcessCallback::OnSourceStarted(int32_t id, int32_t code) {
  if (logReport_) logReport_->onMusicResult1145(id, code);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = observers_.find(id);
  if (found != observers_.end()) found->second->OnSourceStarted(id, code);
}

void NqRCTSourceProcessCallback::OnSourceProgress(int32_t id, int64_t first, int64_t second) {
  if (logReport_) logReport_->onMusicProgress(id, first, second);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = observers_.find(id);
  if (found != observers_.end()) found->second->OnSourceProgress(id, first, second);
}

void NqRCTSourceProcessCallback::OnSourceFinished(int32_t id, int32_t code) {
  if (logReport_) logReport_->onMusicResult1147(id, code);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = observers_.find(id);
  if (found != observers_.end()) found->second->OnSourceFinished(id, code);
}

// A null observer removes the entry, and a second observer for the same id replaces the first.
// Observers are raw pointers and not owned, so unregister one before destroying it. As events are
// delivered under this mutex, a call from another thread returns only once a running delivery has
// ended.
void NqRCTSourceProcessCallback::setMusicObserver(int32_t id, SourceProcessCallBack* observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (observer) {
    observers_[id] = observer;
  } else {
    observers_.erase(id);
  }
}

// ---- The manager.

NqRTCAudioEffectManagerImpl::NqRTCAudioEffectManagerImpl(NqRTCCloudImpl* facade,
                                                         std::shared_ptr<NqRTCLogReport> logReport)
    : sourceEvents_(std::make_shared<NqRCTSourceProcessCallback>(logReport)),
      facade_(facade),
      musicConsumer_(std::make_shared<MixMusicConsumer>(AudioFilterList{std::make_shared<AudioMixFilter>()})),
      logReport_(std::move(logReport)) {}

NqRTCAudioEffectManagerImpl::~NqRTCAudioEffectManagerImpl() {
  std::shared_ptr<MixMusicConsumer> consumer;
  {
    std::lock_guard<std::mutex> lock(tableMutex_);
    for (auto& [id, source] : musicSources_) (void)source->Stop();
    musicSources_.clear();
    // Taken inside tableMutex_, the same order as in addMusicSource; the reverse order elsewhere
    // could deadlock.
    std::lock_guard<std::mutex> consumerLock(consumerMutex_);
    consumer = std::move(musicConsumer_);
  }
  // Its worker ends with the last share, outside the locks.
  consumer.reset();
}

void NqRTCAudioEffectManagerImpl::setEffectOption(int32_t value) {
  if (logReport_) logReport_->audioEffectHook(value);
}

void NqRTCAudioEffectManagerImpl::setCaptureVolume(int32_t volume) {
  if (facade_) facade_->setAudioCaptureVolume(volume);
  if (logReport_) logReport_->setVoiceCaptureVolume(volume);
}

void NqRTCAudioEffectManagerImpl::preloadMusic(int32_t id) {
  if (logReport_) logReport_->reportMusicEvent1132(id);
}

void NqRTCAudioEffectManagerImpl::startPlayMusic(MERVOAudioMusicParam music) {
  if (logReport_) logReport_->startPlayMusic(music);
  MERVO_LOG_INFO("startPlayMusic");
  if (music.path == nullptr) MERVO_LOG_WARN("startPlayMusic file path is null");
}

// Takes the entry out under the lock, then stops it and tells the mixer and facade with the lock
// released. A second call with the same id finds nothing and ends at the warning.
void NqRTCAudioEffectManagerImpl::stopPlayMusic(int32_t id) {
  if (logReport_) logReport_->stopPlayMusic(id);
  MERVO_LOG_INFO("stopPlayMusic %d", id);
  std::shared_ptr<MusicSource> source;
  std::shared_ptr<MixMusicConsumer> consumer;
  bool emptied = false;
  {
    std::lock_guard<std::mutex> lock(tableMutex_);
    auto found = musicSources_.find(id);
    if (found != musicSources_.end()) {
      source = std::move(found->second);
      musicSources_.erase(found);
      // Decided under the same lock as the erase. With ids 3 and 7 in the table, stopping 3 leaves
      // this false; stopping 7 next makes it true, and the facade is told to stop.
      emptied = musicSources_.empty();
    }
  }
  if (!source) {
    MERVO_LOG_WARN("music source id %d not found ", id);
    return;
  }
  (void)source->Stop();
  consumer = getMusicConsumer();
  // Only a source that reports itself as mixed is taken out of the mixer.
  if (source->mixed() && consumer) consumer->RemoveSource(source);
  if (emptied && facade_) facade_->StopMusicPlay();
}

void NqRTCAudioEffectManagerImpl::pausePlayMusic(int32_t id) {
  if (logReport_) logReport_->reportMusicEvent1136(id);
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto found = musicSources_.find(id);
  // Called with tableMutex_ held, so a concurrent stopPlayMusic cannot take the entry out midway.
  // An unknown id is reported above and otherwise ignored.
  if (found != musicSources_.end()) (void)found->second->Pause();
}

void NqRTCAudioEffectManagerImpl::resumePlayMusic(int32_t id) {
  if (logReport_) logReport_->reportMusicEvent1137(id);
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto found = musicSources_.find(id);
  if (found != musicSources_.end()) (void)found->second->Resume();
}

void NqRTCAudioEffectManagerImpl::setMusicVolumeOne(int32_t id, int32_t volume) {
  if (logReport_) logReport_->reportMusicVolume1139(id, volume);
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto found = musicSources_.find(id);
  if (found != musicSources_.end()) found->second->setVolumeOne(volume);
}

void NqRTCAudioEffectManagerImpl::setMusicVolumeTwo(int32_t id, int32_t volume) {
  if (logReport_) logReport_->reportMusicVolume1140(id, volume);
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto found = musicSources_.find(id);
  if (found != musicSources_.end()) found->second->setVolumeTwo(volume);
}

// Applies to the sources in the table now: a volume of 60 sets both volumes of each to 60. The
// value is not kept, so a source added later is unaffected.
void NqRTCAudioEffectManagerImpl::setAllMusicVolume(int32_t volume) {
  if (logReport_) logReport_->reportAllMusicVolume(volume);
  std::lock_guard<std::mutex> lock(tableMutex_);
  for (auto& [id, source] : musicSources_) {
    source->setVolumeOne(volume);
    source->setVolumeTwo(volume);
  }
}

void NqRTCAudioEffectManagerImpl::setEffectOptionA(int32_t value) {
  if (logReport_) logReport_->audioEffectHook2(value);
}

void NqRTCAudioEffectManagerImpl::setEffectOptionB(int32_t value) {
  if (logReport_) logReport_->audioEffectHook3(value);
}

int64_t NqRTCAudioEffectManagerImpl::queryMusicSource(int32_t id) {
  if (logReport_) logReport_->reportMusicEvent1141(id);
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto found = musicSources_.find(id);
  // An unknown id gives 0, which a caller cannot tell apart from a source whose own query()
  // returns 0.
  return found != musicSources_.end() ? found->second->query() : 0;
}

void NqRTCAudioEffectManagerImpl::seekMusicToPosition(int32_t id, int32_t position) {
  if (logReport_) logReport_->reportMusicPosition(id, position);
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto found = musicSources_.find(id);
  if (found != musicSources_.end()) found->second->seek(position);
}

int64_t NqRTCAudioEffectManagerImpl::setMusicEventSink(void* sink) {
  if (logReport_) logReport_->reportMusicSwitch(sink != nullptr ? 1 : 0);
  return -1;
}

// Returns a share, so the mixer stays alive for the caller after the lock is released. It locks
// only consumerMutex_, which is why addMusicSource can call it while holding tableMutex_. Callers
// check for null because the destructor moves the pointer out.
std::shared_ptr<MixMusicConsumer> NqRTCAudioEffectManagerImpl::getMusicConsumer() {
  std::lock_guard<std::mutex> lock(consumerMutex_);
  return musicConsumer_;
}

// Adds a source, first stopping and dropping one already stored under the id. The source must not
// be null, since calls such as pause and seek use the stored pointer unchecked.
void NqRTCAudioEffectManagerImpl::addMusicSource(int32_t id, std::shared_ptr<MusicSource> source) {
  std::lock_guard<std::mutex> lock(tableMutex_);
  // Read before a duplicate is removed, so replacing the only entry does not count as starting
  // from empty: with just id 5 stored, adding 5 again makes no StartMusicPlay call.
  const bool wasEmpty = musicSources_.empty();
  auto found = musicSources_.find(id);
  if (found != musicSources_.end()) {
    (void)found->second->Stop();
    const std::shared_ptr<MixMusicConsumer> consumer = getMusicConsumer();
    if (found->second->mixed() && consumer) consumer->RemoveSource(found->second);
    // The old entry has to go first, because emplace leaves an existing key as it is and the new
    // source would be dropped.
    musicSources_.erase(found);
  }
  musicSources_.emplace(id, source);
  // Runs with tableMutex_ held, and that mutex is not recursive, so StartMusicPlay must not call
  // back into a table method on this thread.
  if (wasEmpty && facade_) facade_->StartMusicPlay(source);
}

void NqRTCAudioEffectManagerImpl::stopAllMusic() {
  const std::shared_ptr<MixMusicConsumer> consumer = getMusicConsumer();
  std::lock_guard<std::mutex> lock(tableMutex_);
  for (auto& [id, source] : musicSources_) {
    (void)source->Stop();
    // Called for each source without asking mixed(), unlike in stopPlayMusic.
    if (consumer) consumer->RemoveSource(source);
  }
  musicSources_.clear();
}

size_t NqRTCAudioEffectManagerImpl::musicCount() {
  std::lock_guard<std::mutex> lock(tableMutex_);
  return musicSources_.size();
}

}  // namespace mervo
