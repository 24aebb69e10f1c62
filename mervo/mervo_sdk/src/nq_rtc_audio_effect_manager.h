#pragma once

// The SDK's background-music object: a table of music sources by music id,
// their controls, and the one music-mixing consumer the facade mixes into the
// published microphone audio. Every public operation is recorded by the log
// report first. The application calls it on its own thread.

#include "mervo/mervo_sdk/include/nq_rtc_audio_effect_manager.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/source_callback.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace mervo {

class MixMusicConsumer;
class NqRTCCloudImpl;
class NqRTCLogReport;

// An audio source that plays music; nothing in the SDK makes one, so only the
// shape the manager uses is fixed.
class MusicSource : public AudioSource {
 public:
  // True while the source feeds the music consumer.
  virtual bool mixed() const = 0;
  virtual void setVolumeOne(int32_t volume) = 0;
  virtual void setVolumeTwo(int32_t volume) = 0;
  virtual int64_t query() = 0;
  virtual void seek(int32_t position) = 0;
};

// Music source events: recorded by the log report, then handed to the
// observer registered for the music id (called under the observer lock).
class NqRCTSourceProcessCallback : public SourceProcessCallBack {
 public:
  explicit NqRCTSourceProcessCallback(std::shared_ptr<NqRTCLogReport> logReport);
  void OnSourceStarted(int32_t id, int32_t code) override;
  void OnSourceProgress(int32_t id, int64_t first, int64_t second) override;
  void OnSourceFinished(int32_t id, int32_t code) override;
  // A null observer removes the id's entry.
  void setMusicObserver(int32_t id, SourceProcessCallBack* observer);

 private:
  std::map<int32_t, SourceProcessCallBack*> observers_;
  std::recursive_mutex mutex_;
  std::shared_ptr<NqRTCLogReport> logReport_;
};

class NqRTCAudioEffectManagerImpl : public NqRTCAudioEffectManager {
 public:
  NqRTCAudioEffectManagerImpl(NqRTCCloudImpl* facade, std::shared_ptr<NqRTCLogReport> logReport);
  ~NqRTCAudioEffectManagerImpl() override;
  NqRTCAudioEffectManagerImpl(const NqRTCAudioEffectManagerImpl&) = delete;
  NqRTCAudioEffectManagerImpl& operator=(const NqRTCAudioEffectManagerImpl&) = delete;

  void setEffectOption(int32_t value) override;
  void setCaptureVolume(int32_t volume) override;
  void preloadMusic(int32_t id) override;
  // Records and checks the path; creates nothing.
  void startPlayMusic(MERVOAudioMusicParam music) override;
  void stopPlayMusic(int32_t id) override;
  void pausePlayMusic(int32_t id) override;
  void resumePlayMusic(int32_t id) override;
  void setMusicVolumeOne(int32_t id, int32_t volume) override;
  void setMusicVolumeTwo(int32_t id, int32_t volume) override;
  void setAllMusicVolume(int32_t volume) override;
  void setEffectOptionA(int32_t value) override;
  void setEffectOptionB(int32_t value) override;
  int64_t queryMusicSource(int32_t id) override;
  void seekMusicToPosition(int32_t id, int32_t position) override;
  int64_t setMusicEventSink(void* sink) override;

  // Empty once destruction has begun.
  std::shared_ptr<MixMusicConsumer> getMusicConsumer();
  // The first source of an empty table makes the facade mix the music in.
  void addMusicSource(int32_t id, std::shared_ptr<MusicSource> source);
  // The room's end: every source stopped and taken out of the consumer.
  void stopAllMusic();
  std::shared_ptr<NqRCTSourceProcessCallback> sourceEvents() const { return sourceEvents_; }
  size_t musicCount();

 private:
  std::map<int32_t, std::shared_ptr<MusicSource>> musicSources_;
  std::mutex tableMutex_;
  std::shared_ptr<NqRCTSourceProcessCallback> sourceEvents_;
  NqRTCCloudImpl* facade_;
  // Its own lock: the facade asks for it from inside addMusicSource, which
  // holds the table lock.
  std::mutex consumerMutex_;
  std::shared_ptr<MixMusicConsumer> musicConsumer_;  // under consumerMutex_
  std::shared_ptr<NqRTCLogReport> logReport_;
};

}  // namespace mervo
