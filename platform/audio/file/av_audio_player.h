#pragma once

// A file player of the AVAudioPlayer kind: the whole file is decoded with
// FFmpeg when the player is made, then played through a HAL output unit of
// this layer on the output device chosen by UID (the system default output
// when none is chosen). Loops, a player volume and a level meter of channel
// 0 (the file's own signal, before the player volume) like the platform's.

#include "platform/audio/audio_types.h"
#include "platform/audio/audio_unit.h"
#include "platform/audio/power_meter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::audio {

class AVAudioPlayer;

// The failure of making a player.
struct AVAudioPlayerError {
  int code = 0;
  std::string localizedDescription;
};

// Optional methods, empty by default. Called on the main queue.
class AVAudioPlayerDelegate {
 public:
  virtual ~AVAudioPlayerDelegate() = default;
  // The last loop ended (never with numberOfLoops -1).
  virtual void audioPlayerDidFinishPlaying(AVAudioPlayer* /*player*/, bool /*successfully*/) {}
};

class AVAudioPlayer : public std::enable_shared_from_this<AVAudioPlayer> {
 public:
  // The client side of the output unit: what the decoded file is converted to.
  static constexpr Float64 kPlaybackSampleRate = 48000;
  // Longest file accepted (of a stereo file; fewer seconds of more
  // channels), so a stray path cannot fill the memory.
  static constexpr double kMaxDurationSeconds = 300;
  // Highest file sample rate accepted: the resampler's filter grows with the
  // ratio to the playback rate, so a header's absurd rate would take gigabytes.
  static constexpr int kMaxFileSampleRate = 768000;
  // Lowest file sample rate accepted: each input sample becomes
  // kPlaybackSampleRate / rate output ones, so a header's rate of a few Hz
  // turns a small file into gigabytes.
  static constexpr int kMinFileSampleRate = 1000;

  // initWithContentsOfURL:error: for a file URL: `path` is a file path taken
  // as it is (no URL parsing, no FFmpeg protocol). Null with `error` filled
  // when the file cannot be opened or holds no decodable audio.
  static std::shared_ptr<AVAudioPlayer> createWithContentsOfFile(const std::string& path,
                                                                 AVAudioPlayerError* error);

  ~AVAudioPlayer();
  AVAudioPlayer(const AVAudioPlayer&) = delete;
  AVAudioPlayer& operator=(const AVAudioPlayer&) = delete;

  // -1 loops without end, 0 plays once, n plays n + 1 times.
  void setNumberOfLoops(int loops);
  int numberOfLoops() const;
  // 0.0-1.0 gain on what is played; the meter reads the file before it.
  void setVolume(float volume);
  float volume() const;
  void setMeteringEnabled(bool enabled);
  bool isMeteringEnabled() const;
  void setDelegate(std::weak_ptr<AVAudioPlayerDelegate> delegate);

  // The file is decoded already: true.
  bool prepareToPlay();
  // Output device by UID; empty: the system default output. Applies at the
  // next play (a playing player moves at once). False when a playing player
  // could not move.
  bool setCurrentDevice(const std::string& uid);
  std::string currentDevice() const;

  // Starts or resumes playback; false when it could not start (no such
  // device, the unit refused).
  bool play();
  // Stops playback and frees the output unit; the position is kept.
  void stop();
  bool isPlaying() const;

  // Closes the meter window: averagePowerForChannel then reads what was
  // played since the previous update. Needs metering enabled.
  void updateMeters();
  // dBFS -160..0; only channel 0 is metered (-160 for any other).
  float averagePowerForChannel(UInt32 channel) const;

  double duration() const;
  UInt32 numberOfChannels() const { return channels_; }
  // The device id the unit plays on; 0 without a unit.
  AudioDeviceID playingDeviceId() const;

  static OSStatus renderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                 const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                 AudioBufferList* ioData);

 private:
  AVAudioPlayer(std::vector<float> samples, UInt32 channels);

  bool startUnitLocked();
  void freeUnitLocked();
  void render(float* out, UInt32 frames, UInt32 outChannels);
  void finished();

  // Decoded file at kPlaybackSampleRate, interleaved, the file's channels;
  // never changed after construction, so the I/O thread reads it freely.
  const std::vector<float> samples_;
  const UInt32 channels_;
  const size_t frames_;

  mutable std::mutex mutex_;
  std::string deviceUid_;
  AudioUnit unit_ = nullptr;
  AudioDeviceID unitDevice_ = kAudioObjectUnknown;
  bool playing_ = false;
  std::weak_ptr<AVAudioPlayerDelegate> delegate_;

  // Shared with the I/O thread.
  std::atomic<int> loops_{0};
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> metering_{false};
  std::atomic<size_t> position_{0};
  std::atomic<int> loopsPlayed_{0};
  std::atomic<bool> ended_{false};
  std::atomic<UInt32> outChannels_{2};
  PowerMeter meter_;
};

}  // namespace platform::audio
