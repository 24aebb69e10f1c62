/*
 * Keeps the media objects that the SDK's layers share: remote sources in two maps, pre-processed
 * audio sources in two more, and three lazily made local device objects. One mutex guards the four
 * maps, while each device object has a lock of its own inside its LazySharedObject. Lookups hand
 * out shared pointers, so a source taken from the registry stays alive after its entry is removed.
 * The key helpers build the map keys, but the maps accept any string.
 */
#include "mervo/modules/media_source/media_registry.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"

namespace mervo {

// The parameters stand in the opposite order to the text: ("7", "s1") gives "s1(local_user:7)".
// Both are strings, so swapped arguments still compile and give a key that lookups miss.
std::string makeRemoteSourceKey(const std::string& local_user_id, const std::string& stream_id) {
  return stream_id + "(local_user:" + local_user_id + ")";
}

std::string makeMicAudioKey(const std::string& user_id) { return "(local_user_micaudio:" + user_id + ")"; }

std::string makeShareAudioKey(const std::string& user_id) { return "(local_user_shareaudio:" + user_id + ")"; }

MediaRegistry& MediaRegistry::GetInstance() {
  static MediaRegistry registry;
  return registry;
}

MediaRegistry::MediaRegistry() {
  // The pre-processed sources' loop threads read the monotonic clock until
  // the registry stops them at exit: made here, it is destroyed after us.
  MonotonicClock::instance();
}

MediaRegistry::~MediaRegistry() = default;

void MediaRegistry::addRemoteAudioSource(const std::string& key, std::shared_ptr<RemoteAudioSource> source) {
  // Declared before the lock, so it is destroyed after the lock is released. The replaced source's
  // destructor, if this was the last reference, then runs outside mutex_ and cannot block or
  // re-enter the registry under it.
  std::shared_ptr<RemoteAudioSource> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<RemoteAudioSource>& entry = remote_audio_sources_[key];
  previous = std::move(entry);
  entry = std::move(source);
}

void MediaRegistry::removeRemoteAudioSource(const std::string& key) {
  // As in the add method, it outlives the lock, so the removed source is released only after
  // mutex_ is free.
  std::shared_ptr<RemoteAudioSource> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = remote_audio_sources_.find(key);
  if (it == remote_audio_sources_.end()) return;
  previous = std::move(it->second);
  remote_audio_sources_.erase(it);
}

std::shared_ptr<RemoteAudioSource> MediaRegistry::getRemoteAudioSource(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = remote_audio_sources_.find(key);
  return it == remote_audio_sources_.end() ? nullptr : it->second;
}

void MediaRegistry::addRemoteVideoSource(const std::string& key, std::shared_ptr<RemoteVideoSource> source) {
  std::shared_ptr<RemoteVideoSource> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<RemoteVideoSource>& entry = remote_video_sources_[key];
  previous = std::move(entry);
  entry = std::move(source);
}

void MediaRegistry::removeRemoteVideoSource(const std::string& key) {
  std::shared_ptr<RemoteVideoSource> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = remote_video_sources_.find(key);
  if (it == remote_video_sources_.end()) return;
  previous = std::move(it->second);
  remote_video_sources_.erase(it);
}

std::shared_ptr<RemoteVideoSource> MediaRegistry::getRemoteVideoSource(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = remote_video_sources_.find(key);
  return it == remote_video_sources_.end() ? nullptr : it->second;
}

std::shared_ptr<AudioSource> MediaRegistry::getPreProcessedMicAudioSource(const std::string& key) {
  return getOrCreatePreProcessed(pre_processed_mic_sources_, key);
}

std::shared_ptr<AudioSource> MediaRegistry::getPreProcessedScreenAudioSource(const std::string& key) {
  return getOrCreatePreProcessed(pre_processed_screen_sources_, key);
}

std::shared_ptr<AudioSource> MediaRegistry::getOrCreatePreProcessed(PreProcessedMap& map, const std::string& key) {
  // Made under the lock, so two first callers of one key get one source.
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts an empty pointer for a new key. If making the source throws, that empty
  // entry stays and the next request tries again.
  std::shared_ptr<AudioSource>& entry = map[key];
  if (!entry) entry = std::make_shared<PreProcessedAudioSource>(key);
  return entry;
}

// These getters and the factory setters below do not take mutex_. A slow factory therefore holds
// up only callers of its own device object, not the map lookups.
std::shared_ptr<AudioSource> MediaRegistry::getMicrophoneSource() { return microphone_source_.get(); }
std::shared_ptr<VideoSource> MediaRegistry::getCameraSource() { return camera_source_.get(); }
std::shared_ptr<AudioSink> MediaRegistry::getSpeakerSink() { return speaker_sink_.get(); }

void MediaRegistry::setMicrophoneSourceFactory(AudioSourceFactory factory) {
  microphone_source_.setFactory(std::move(factory));
}

void MediaRegistry::setCameraSourceFactory(VideoSourceFactory factory) { camera_source_.setFactory(std::move(factory)); }

void MediaRegistry::setSpeakerSinkFactory(AudioSinkFactory factory) { speaker_sink_.setFactory(std::move(factory)); }

}  // namespace mervo
