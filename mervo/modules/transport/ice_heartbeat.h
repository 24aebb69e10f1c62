#pragma once

#include "mervo/common/foundation/net/timer_id.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mervo {

namespace net {
class EventLoop;
}

// Paces the keep-alives of a completed ICE connection and decides when it is
// dead: one keep-alive every 5 s while answers come, then three ever faster
// stages, then a time-out. It sends nothing itself. Loop thread only; owned
// by a shared pointer (its timers hold it weakly).
class IceHeartbeat : public std::enable_shared_from_this<IceHeartbeat> {
 public:
  using Callback = std::function<void()>;

  struct Stage {
    double intervalSeconds;
    int32_t silentTicks;  // ticks without an answer before the next stage
  };
  static constexpr Stage kStages[] = {{5.0, 1}, {1.0, 10}, {0.5, 10}, {0.2, 10}};
  static constexpr int32_t kStageCount = static_cast<int32_t>(sizeof(kStages) / sizeof(kStages[0]));
  static constexpr int32_t kTimedOutStage = kStageCount;

  explicit IceHeartbeat(net::EventLoop* loop);
  ~IceHeartbeat();
  IceHeartbeat(const IceHeartbeat&) = delete;
  IceHeartbeat& operator=(const IceHeartbeat&) = delete;

  void setHeartbeatCallback(Callback callback) { heartbeatCallback_ = std::move(callback); }
  void setTimeoutCallback(Callback callback) { timeoutCallback_ = std::move(callback); }

  // Does nothing once a timer was made (also after a time-out).
  void start();
  void restart();
  // Seen at the next tick, which then restarts the schedule.
  void onResponseReceived() { responseReceived_ = true; }

  int32_t stage() const { return stage_; }

  // The stage after `stage`; anything past the last running stage times out.
  static int32_t NextStage(int32_t stage);

 private:
  void checkTimerout();
  void createTimer();
  void changeStage(int32_t stage);
  void cancelTimer();
  void beat() const;

  net::EventLoop* loop_;
  int32_t stage_ = 0;
  Callback timeoutCallback_;
  Callback heartbeatCallback_;
  std::optional<net::TimerId> timer_;
  bool responseReceived_ = false;
  int32_t count_ = 0;
};

}  // namespace mervo
