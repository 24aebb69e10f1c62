#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/sink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mervo {

// Time source of the fan-out's pacing and overflow lines; tests swap in a
// simulated one so a second of cycles runs in no time.
class AudioPacingClock {
 public:
  virtual ~AudioPacingClock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

class SteadyAudioPacingClock final : public AudioPacingClock {
 public:
  std::chrono::nanoseconds now() const override;
  void sleepFor(std::chrono::nanoseconds duration) override;
  static SteadyAudioPacingClock& instance();
};

struct AudioBlock {
  AudioBlock();
  ~AudioBlock();
  AudioBlock(const AudioBlock&) = delete;
  AudioBlock& operator=(const AudioBlock&) = delete;

  bool valid = false;
  uint8_t* data = nullptr;
};

class AudioBlockPool {
 public:
  ~AudioBlockPool() { stop(); }
  // None once the pool is stopped.
  std::shared_ptr<AudioBlock> take();
  void giveBack(std::shared_ptr<AudioBlock> block);
  void stop();
  size_t freeCount();

 private:
  std::mutex mutex_;
  std::deque<std::shared_ptr<AudioBlock>> free_;
  bool stopped_ = false;
};

struct PooledAudioFrame {
  PooledAudioFrame(AudioBlockPool* owner, std::shared_ptr<AudioBlock> b);
  ~PooledAudioFrame();
  PooledAudioFrame(const PooledAudioFrame&) = delete;
  PooledAudioFrame& operator=(const PooledAudioFrame&) = delete;

  AudioBlockPool* pool;
  std::shared_ptr<AudioBlock> block;
  AudioFrame frame;
};

// Fans the room's mixed remote audio out: the speaker's read pulls the
// provider and queues shared copies for the other consumers; with no speaker
// the own work thread pulls every 10 ms.
class MultiAudioSink : public AudioSink {
 public:
  static constexpr const char* kPlayerName = "play_audio";
  static constexpr const char* kUserCallbackName = "user_callback";
  static constexpr const char* kRecordCallbackName = "record_callback";
  static constexpr int32_t kStartErrorCode = -120001;
  static constexpr int32_t kStopErrorCode = -120002;
  static constexpr int32_t kNotSupportedCode = -2;
  static constexpr size_t kQueueLimit = 100;
  static constexpr size_t kQueueDrop = 50;
  static constexpr int64_t kTicksBeforeRebase = 100000;

  // `clock` must outlive the sink.
  explicit MultiAudioSink(AudioPacingClock& clock = SteadyAudioPacingClock::instance());
  ~MultiAudioSink() override;
  MultiAudioSink(const MultiAudioSink&) = delete;
  MultiAudioSink& operator=(const MultiAudioSink&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void SetPullDataCb(AudioPullCallback callback) override;

  void registerSink(const std::string& name);
  void unregisterSink(const std::string& name);
  void refreshRunState();
  // `frame->length_` is the capacity on entry, the delivered bytes on return.
  void readFrame(const std::string& name, AudioFrame* frame);

  bool hasPlayer() const { return has_player_.load(); }
  bool hasUserCallback() const { return has_user_callback_.load(); }
  bool hasRecordCallback() const { return has_record_callback_.load(); }
  bool running() const { return running_.load(); }
  bool isRegistered(const std::string& name);
  // Frames queued for a consumer; 0 for an unknown name.
  size_t queuedFrames(const std::string& name);

 private:
  using FrameQueue = std::deque<std::shared_ptr<PooledAudioFrame>>;

  void work();
  std::shared_ptr<PooledAudioFrame> makeFrame();
  // Under mutex_.
  void queueFrame(FrameQueue& queue, const std::shared_ptr<PooledAudioFrame>& frame);
  void setFlag(const std::string& name, bool value);
  bool callbackWanted() const;

  AudioPacingClock& clock_;
  std::map<std::string, FrameQueue> sinks_;
  std::mutex mutex_;
  AudioPullCallback audio_data_cb_;
  std::atomic<bool> running_{false};
  std::atomic<bool> has_player_{false};
  std::atomic<bool> has_user_callback_{false};
  std::atomic<bool> has_record_callback_{false};
  AudioBlockPool pool_;
  std::thread work_thread_;
  // Shared by both pull paths; read and written under mutex_.
  std::chrono::nanoseconds last_overflow_log_{0};
};

}  // namespace mervo
