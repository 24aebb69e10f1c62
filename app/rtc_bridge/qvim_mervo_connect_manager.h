#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::dispatch {
class TimerSource;
}

// Counts the seconds of a lost RTC link on the main queue and calls back
// with code 0 at 5 s (show the tip), 1 at 30 s (end the local screen share)
// and 2 at 60 s (offer to enter again); nothing after. The running timer
// keeps the counter alive until it is released.
class QvIMMERVOConnectManager : public std::enable_shared_from_this<QvIMMERVOConnectManager> {
 public:
  using CallBack = std::function<void(int64_t code)>;

  static constexpr int64_t kTipCode = 0;
  static constexpr int64_t kStopShareCode = 1;
  static constexpr int64_t kReenterCode = 2;
  static constexpr int64_t kTipCount = 5;
  static constexpr int64_t kStopShareCount = 30;
  static constexpr int64_t kReenterCount = 60;

  // Starts counting: the first tick one second from now, with the count 1.
  static std::shared_ptr<QvIMMERVOConnectManager> create();
  ~QvIMMERVOConnectManager();
  QvIMMERVOConnectManager(const QvIMMERVOConnectManager&) = delete;
  QvIMMERVOConnectManager& operator=(const QvIMMERVOConnectManager&) = delete;

  const CallBack& callBack() const { return callBack_; }
  void setCallBack(CallBack callBack) { callBack_ = std::move(callBack); }
  int64_t timeCount() const { return timeCount_; }
  void setTimeCount(int64_t value) { timeCount_ = value; }

  // One tick: the code of the current count, if any, then the count goes up.
  void timerCount();
  // Stops the timer, which then no longer keeps the counter alive.
  void releaseTimer();
  void closeWhenReconnect() { releaseTimer(); }

 private:
  QvIMMERVOConnectManager() = default;

  CallBack callBack_;
  std::shared_ptr<platform::dispatch::TimerSource> mervoTimer_;
  int64_t timeCount_ = 1;
};
