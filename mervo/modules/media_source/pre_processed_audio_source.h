#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/pull_function_slot.h"
#include "mervo/modules/media_source/push_callback_table.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace mervo {

namespace net {
class EventLoop;
}

// The engine's processed microphone (or screen) audio, fetched every 10 ms on
// the source's own loop thread through the pull function its publication
// installs, and pushed to the installed callbacks in 1920-byte blocks.
class PreProcessedAudioSource : public AudioSource {
 public:
  // Fills the frame's buffer (`length_` 1920 for a block, 0 for none) and
  // sets the count of further blocks ready.
  using PullDataCallback = std::function<void(AudioFrame* frame, uint32_t* more_ready)>;

  static constexpr const char* kThreadName = "pre_proc_aud_thr";
  static constexpr double kPullIntervalSeconds = 0.01;
  static constexpr double kStatisticsIntervalSeconds = 10.0;
  static constexpr uint32_t kStatisticsWindowSeconds = 10;
  static constexpr int32_t kStartErrorCode = -120001;
  static constexpr int32_t kStopErrorCode = -120002;

  // Starts the loop thread; its timers read `clock`, which must outlive the
  // source.
  explicit PreProcessedAudioSource(std::string user, const Clock& clock = MonotonicClock::instance());
  ~PreProcessedAudioSource() override;
  PreProcessedAudioSource(const PreProcessedAudioSource&) = delete;
  PreProcessedAudioSource& operator=(const PreProcessedAudioSource&) = delete;

  // Start and Stop drive the pull timers; Pause and Resume move the state
  // only (a paused source keeps delivering).
  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;

  // Installing waits for a running delivery; removing never waits.
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override;
  void RemovePushMediaDataCb(const std::string& id) override;

  // Never wait: while a pull runs the change is kept and applied at the end
  // of that tick.
  virtual void SetPullDataCb(PullDataCallback callback);
  virtual void RemovePullDataCb();

  // Loop thread only.
  void StartTimerInLoop();
  void CancelTimerInLoop();
  void OnPullTimer();
  void OnStatisticsTimer();

  const std::string& user() const { return user_; }

 private:
  void changePull(PullDataCallback callback);
  // Calls the pull function; false when none is installed.
  bool pullOnce(AudioFrame* frame, uint32_t* more_ready);

  const std::string user_;
  net::EventLoopThread loop_thread_;
  net::EventLoop* loop_ = nullptr;
  // Set between Start and Stop; a tick queued after Stop sees it clear.
  std::atomic<bool> started_{false};
  PushCallbackTable<const AudioFrame*> push_table_;
  net::TimerId pull_timer_;
  // Every pulled block lands here.
  std::array<uint8_t, kAudioUnitLength> block_{};
  PullFunctionSlot<PullDataCallback> pull_;
  net::TimerId statistics_timer_;
  std::atomic<uint32_t> input_frames_{0};
  std::atomic<uint32_t> output_frames_{0};
  std::atomic<uint32_t> input_bytes_{0};
  std::atomic<uint32_t> output_bytes_{0};
  std::atomic<uint32_t> ticks_{0};
};

}  // namespace mervo
