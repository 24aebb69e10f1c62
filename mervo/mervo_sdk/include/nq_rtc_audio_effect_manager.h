#pragma once

// Background music mixed into the published microphone audio, addressed by
// a music id. Owned by the SDK; the application calls it on its own thread.

#include <cstdint>

namespace mervo {

// One piece of music to play, passed by value.
struct MERVOAudioMusicParam {
  int32_t id = 0;
  const char* path = nullptr;  // the music file
  int32_t mode = 0;
  bool flag = false;  // chooses the event the SDK records for the start
};

}  // namespace mervo

// Outside the SDK's namespace, as the RTC interface hands it out.
class NqRTCAudioEffectManager {
 public:
  virtual ~NqRTCAudioEffectManager() = default;
  virtual void setEffectOption(int32_t value) = 0;
  // The microphone capture volume, as the RTC interface's own setter takes it.
  virtual void setCaptureVolume(int32_t volume) = 0;
  virtual void preloadMusic(int32_t id) = 0;
  virtual void startPlayMusic(mervo::MERVOAudioMusicParam music) = 0;
  virtual void stopPlayMusic(int32_t id) = 0;
  virtual void pausePlayMusic(int32_t id) = 0;
  virtual void resumePlayMusic(int32_t id) = 0;
  virtual void setMusicVolumeOne(int32_t id, int32_t volume) = 0;
  virtual void setMusicVolumeTwo(int32_t id, int32_t volume) = 0;
  virtual void setAllMusicVolume(int32_t volume) = 0;
  virtual void setEffectOptionA(int32_t value) = 0;
  virtual void setEffectOptionB(int32_t value) = 0;
  // 0 for an id without music.
  virtual int64_t queryMusicSource(int32_t id) = 0;
  virtual void seekMusicToPosition(int32_t id, int32_t position) = 0;
  // Always -1.
  virtual int64_t setMusicEventSink(void* sink) = 0;
};
