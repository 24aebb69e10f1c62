#pragma once

#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/media_source/remote_video_source.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace mervo {

class AudioSink;

// stream id + "(local_user:" + local user id + ")"
std::string makeRemoteSourceKey(const std::string& local_user_id, const std::string& stream_id);
// "(local_user_micaudio:" + user id + ")"
std::string makeMicAudioKey(const std::string& user_id);
// "(local_user_shareaudio:" + user id + ")"
std::string makeShareAudioKey(const std::string& user_id);

// One process-wide object made on first use by its factory. Concurrent first
// calls get the same object; the factory runs at most once successfully and
// must not ask for the object it is making.
template <typename T>
class LazySharedObject {
 public:
  using Factory = std::function<std::shared_ptr<T>()>;

  LazySharedObject() = default;
  LazySharedObject(const LazySharedObject&) = delete;
  LazySharedObject& operator=(const LazySharedObject&) = delete;

  // Only a factory given before the first successful get is used.
  void setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = std::move(factory);
  }

  // Empty while no factory is set (or it made nothing); such a call does not
  // use up the creation.
  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!object_ && factory_) object_ = factory_();
    return object_;
  }

 private:
  std::mutex mutex_;
  Factory factory_;
  std::shared_ptr<T> object_;
};

// Where the SDK's layers find the media objects they share: the sources of
// remote streams, the pre-processed local audio sources, and the local
// microphone, camera and speaker objects.
class MediaRegistry {
 public:
  using AudioSourceFactory = LazySharedObject<AudioSource>::Factory;
  using VideoSourceFactory = LazySharedObject<VideoSource>::Factory;
  using AudioSinkFactory = LazySharedObject<AudioSink>::Factory;

  static MediaRegistry& GetInstance();

  MediaRegistry(const MediaRegistry&) = delete;
  MediaRegistry& operator=(const MediaRegistry&) = delete;

  // Adding under a present key replaces (and releases) the earlier entry.
  void addRemoteAudioSource(const std::string& key, std::shared_ptr<RemoteAudioSource> source);
  void removeRemoteAudioSource(const std::string& key);
  std::shared_ptr<RemoteAudioSource> getRemoteAudioSource(const std::string& key);
  void addRemoteVideoSource(const std::string& key, std::shared_ptr<RemoteVideoSource> source);
  void removeRemoteVideoSource(const std::string& key);
  std::shared_ptr<RemoteVideoSource> getRemoteVideoSource(const std::string& key);

  // One PreProcessedAudioSource per key for the life of the process, made on
  // the first request; the microphone and screen-audio keys live in separate
  // maps.
  std::shared_ptr<AudioSource> getPreProcessedMicAudioSource(const std::string& key);
  std::shared_ptr<AudioSource> getPreProcessedScreenAudioSource(const std::string& key);

  // The local devices, made once on first use by the factory each platform
  // class registers (the platform's device manager registers them when it is
  // made); empty until then.
  std::shared_ptr<AudioSource> getMicrophoneSource();
  std::shared_ptr<VideoSource> getCameraSource();
  std::shared_ptr<AudioSink> getSpeakerSink();
  void setMicrophoneSourceFactory(AudioSourceFactory factory);
  void setCameraSourceFactory(VideoSourceFactory factory);
  void setSpeakerSinkFactory(AudioSinkFactory factory);

 private:
  using PreProcessedMap = std::map<std::string, std::shared_ptr<AudioSource>>;

  MediaRegistry();
  ~MediaRegistry();

  std::shared_ptr<AudioSource> getOrCreatePreProcessed(PreProcessedMap& map, const std::string& key);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RemoteAudioSource>> remote_audio_sources_;
  std::map<std::string, std::shared_ptr<RemoteVideoSource>> remote_video_sources_;
  LazySharedObject<AudioSource> microphone_source_;
  LazySharedObject<VideoSource> camera_source_;
  LazySharedObject<AudioSink> speaker_sink_;
  PreProcessedMap pre_processed_mic_sources_;
  PreProcessedMap pre_processed_screen_sources_;
};

}  // namespace mervo
