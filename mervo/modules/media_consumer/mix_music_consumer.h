#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mervo/modules/filter/filter.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_consumer/sample_buffer.h"
#include "mervo/modules/media_source/media_source.h"

namespace mervo {

using AudioFilterList = std::vector<std::shared_ptr<AudioFilter>>;

// Time of the mixing worker's pacing and report lines; tests give it a
// simulated one so a thousand seconds of cycles run in no time.
class MixPacingClock {
 public:
  virtual ~MixPacingClock() = default;
  // Monotonic.
  virtual std::chrono::microseconds now() = 0;
  virtual void sleepFor(std::chrono::microseconds duration) = 0;
};

class SteadyMixPacingClock final : public MixPacingClock {
 public:
  std::chrono::microseconds now() override;
  void sleepFor(std::chrono::microseconds duration) override;
  static SteadyMixPacingClock& instance();
};

// Buffers what one source pushes, cuts it into 10 ms chunks, runs each chunk
// through the source's own filter chain and keeps the result for the mixing
// worker (or hands it to the direct callback when there is no mixer). Always
// owned by a shared pointer: the source calls it only through a weak
// reference, so a delivery it lets through after the removal does nothing.
class SourceWithMemory : public std::enable_shared_from_this<SourceWithMemory> {
  struct ConstructionTag {
    explicit ConstructionTag() = default;
  };

 public:
  static constexpr uint32_t kBufferSize = 1000000;
  // One 10 ms frame of 48 kHz stereo, what the worker takes per cycle.
  static constexpr int32_t kFrameLength = kAudioUnitLength;

  // Registers with the source when it still lives.
  static std::shared_ptr<SourceWithMemory> Create(const std::shared_ptr<AudioSource>& source, AudioFilterList filters,
                                                  bool has_mixer);

  SourceWithMemory(ConstructionTag, const std::shared_ptr<AudioSource>& source, AudioFilterList filters,
                   bool has_mixer);
  ~SourceWithMemory();
  SourceWithMemory(const SourceWithMemory&) = delete;
  SourceWithMemory& operator=(const SourceWithMemory&) = delete;

  // Input from the source, on its delivery thread.
  void OnAudioFrame(const AudioFrame* frame);
  // One 10 ms frame for the worker; data_ stays valid until the next call.
  bool ReadFrame(AudioFrame* frame);
  // Used instead of the mixing buffer when there is no mixer.
  void SetCallback(AudioFrameCallback callback);
  void SetMute(bool mute);
  bool IsMute() const;
  void WriteMixed(const AudioFrame* frame);

  std::shared_ptr<AudioSource> source() const { return source_.lock(); }
  const std::string& id() const { return id_; }
  bool hasMixer() const { return has_mixer_; }
  uint32_t mixedBytes() const { return mixing_buffer_.BufferedBytes(); }

 private:
  void sendToCallbackOrCircleBuffer(const AudioFrame* output);

  const bool has_mixer_;
  std::atomic<bool> mute_{false};
  std::weak_ptr<AudioSource> source_;
  const AudioFilterList filters_;
  // Sized from the chunk: input above 48 kHz stereo needs more than 1920.
  std::vector<uint8_t> chunk_buffer_;
  AudioFrameCallback callback_;
  const std::string id_;
  std::unique_ptr<uint8_t[]> read_buffer_;
  std::mutex callback_mutex_;
  SampleBuffer input_buffer_;
  SampleBuffer mixing_buffer_;
  // The chain's working list, reused on the delivery thread.
  std::vector<AudioFrame*> chain_inputs_;
};

// Mixes any number of audio sources into 10 ms frames of 48 kHz stereo
// 16-bit PCM, paced by a worker thread of its own that runs only when the
// mixing chain is not empty.
class MixMusicConsumer : public AudioConsumer {
 public:
  static constexpr std::chrono::microseconds kCycle{10000};
  static constexpr std::chrono::microseconds kWakeEarly{500};
  // After this many cycles the schedule starts anew from the current time.
  static constexpr int64_t kCyclesPerSchedule = 100000;
  static constexpr std::chrono::microseconds kIdleSleep{500000};
  static constexpr std::chrono::microseconds kEmptyReportInterval{2000000};
  static constexpr std::chrono::microseconds kOutputReportInterval{5000000};
  static constexpr const char* kWorkerName = "mix_music";

  explicit MixMusicConsumer(AudioFilterList filters, MixPacingClock& clock = SteadyMixPacingClock::instance());
  ~MixMusicConsumer() override;

  // Ignored without a worker. Once it returns, the previous callback is not
  // called again; replaced from inside itself it runs to its end.
  void SetCallback(AudioFrameCallback callback) override;
  // The consumer takes its input only from added sources.
  void OnAudioFrame(const AudioFrame* frame) override;
  void ConnectSource() override;
  // Mutes every added source too, so their input is dropped.
  void SetMute(bool mute) override;
  bool IsMute() override;

  void AddSource(const std::shared_ptr<AudioSource>& source, AudioFilterList filters);
  // Removes the first entry (in key order) wrapping this source.
  void RemoveSource(const std::shared_ptr<AudioSource>& source);

  bool started() const { return started_; }
  size_t sourceCount();

 private:
  void MixWorker();

  bool started_ = false;
  std::atomic<bool> mute_{false};
  const AudioFilterList filters_;
  // Held by reference while it runs, so replacing it from inside itself
  // cannot destroy it mid-call.
  std::shared_ptr<AudioFrameCallback> callback_;
  std::mutex sources_mutex_;
  // Recursive: the callback may replace itself on the worker thread.
  std::recursive_mutex callback_mutex_;
  std::map<std::string, std::shared_ptr<SourceWithMemory>> sources_;
  MixPacingClock& clock_;
  std::atomic<bool> running_{true};
  std::thread worker_;
};

}  // namespace mervo
