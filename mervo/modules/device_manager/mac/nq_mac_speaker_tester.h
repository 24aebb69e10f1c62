#pragma once

// Plays the speaker test's file in a loop on one output device and reports
// its level ten times a second on a serial queue of its own.

#include "platform/audio/file/av_audio_player.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

class NqMacSpeakerTester : public platform::audio::AVAudioPlayerDelegate,
                           public std::enable_shared_from_this<NqMacSpeakerTester> {
 public:
  // Level 0-100.
  using VolumeCallback = std::function<void(int level)>;

  static constexpr const char* kTaskQueueLabel = "com.mervo.mac.speaker.test.queue";
  static constexpr std::chrono::milliseconds kLevelInterval{100};
  static constexpr int kNumberOfLoops = -1;
  static constexpr float kPlayerVolume = 0.8f;

  // init: the task queue and the lock.
  static std::shared_ptr<NqMacSpeakerTester> create();
  ~NqMacSpeakerTester() override;
  NqMacSpeakerTester(const NqMacSpeakerTester&) = delete;
  NqMacSpeakerTester& operator=(const NqMacSpeakerTester&) = delete;

  // Builds the player for the file at `path` (a file path, not a URL). On
  // failure fills `error` and keeps no player.
  bool setPath(const std::string& path, platform::audio::AVAudioPlayerError* error);
  // 0 once the file plays on the device and the level timer runs; -1 when
  // there is no player or playback does not start.
  int play(const std::string& uid);
  int stop();
  // Stops when running, drops the timer, and returns once no level report
  // is under way.
  void clear();

  void createTimer();
  void testPlayerVolume();

  void setVolumeCallback(VolumeCallback callback);
  bool running();
  std::shared_ptr<platform::audio::AVAudioPlayer> avplayer();
  const std::shared_ptr<platform::dispatch::Queue>& taskQueue() const { return taskQueue_; }

 private:
  NqMacSpeakerTester();

  const std::shared_ptr<platform::dispatch::Queue> taskQueue_;
  std::mutex lock_;
  std::shared_ptr<platform::audio::AVAudioPlayer> avplayer_;
  VolumeCallback volumeCallback_;
  bool running_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
};

}  // namespace mervo
