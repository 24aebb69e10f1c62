#pragma once

// Test support: an audio consumer that stands in for a microphone. It plays
// a WAV file as 10 ms frames (of the file's rate and channel count) on a
// thread of its own, paced by the clock it was given, once or in a loop.

#include "mervo/modules/core/testing/wav/wav_file.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_consumer/mix_music_consumer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing {

class WavFileAudioConsumer : public AudioConsumer {
 public:
  enum class Playback { kOnce, kLoop };

  static constexpr std::chrono::microseconds kFrameDuration{10000};
  static constexpr int32_t kFramesPerSecond = 100;
  // The logger's prefix of capture threads, and the system's thread name.
  static constexpr const char* kLogThreadPrefix = "ctid";
  static constexpr const char* kThreadName = "wav_capture";

  // Null, with the reader's reason in `error`, when the file is refused;
  // nothing is ever pushed then.
  static std::shared_ptr<WavFileAudioConsumer> open(const std::string& path, Playback playback, std::string* error,
                                                    MixPacingClock& clock = SteadyMixPacingClock::instance());

  // The clock must outlive the consumer. The audio has a reader's shape
  // (rate a multiple of 100 Hz, one or two channels); a last partial frame
  // is filled up with silence.
  WavFileAudioConsumer(WavAudio audio, Playback playback, MixPacingClock& clock = SteadyMixPacingClock::instance());
  ~WavFileAudioConsumer() override;

  // Starts the pushing thread; later calls do nothing.
  void start();
  // Joins the thread; any thread but the pushing one.
  void stop();

  // Once it returns, the previous callback is not called again (a frame
  // being delivered is waited for); the callback may replace itself.
  void SetCallback(AudioFrameCallback callback) override;
  // Frames come from the file only.
  void OnAudioFrame(const AudioFrame*) override {}
  void ConnectSource() override {}

  int32_t sampleRate() const { return audio_.sampleRate; }
  int32_t channels() const { return audio_.channels; }
  int32_t frameBytes() const { return frameSamples_ * audio_.channels * static_cast<int32_t>(sizeof(int16_t)); }
  int64_t frameCount() const { return static_cast<int64_t>(frames_.size()); }
  // Frames handed to a callback so far.
  int64_t framesPushed() const { return pushed_.load(std::memory_order_acquire); }
  // Once-playback has pushed (or, muted or without a callback, passed) its
  // last frame.
  bool finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  void run();
  void deliver(int64_t index, int64_t timestampMs);

  const WavAudio audio_;
  const Playback playback_;
  MixPacingClock& clock_;
  const int32_t frameSamples_;
  // The file cut into whole frames.
  std::vector<std::vector<int16_t>> frames_;
  // The pushing thread's copy of the frame it delivers.
  std::vector<int16_t> scratch_;

  // Held while a frame is delivered; recursive so that the callback may
  // replace itself.
  std::recursive_mutex callbackMutex_;
  AudioFrameCallback callback_;

  std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> pushed_{0};
  std::atomic<bool> finished_{false};
};

}  // namespace mervo::testing
