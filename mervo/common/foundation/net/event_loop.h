#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/current_thread.h"
#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/timer_id.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mervo::net {

class EventChannel;
class Poller;
class TimerQueue;

// One reactor per thread: polls its channels, runs its timers and the tasks
// other threads hand to it.
class EventLoop {
 public:
  using Functor = std::function<void()>;
  using TimerCallback = std::function<void()>;

  // Built on the thread that will run it. Timer expiries read `clock`
  // (monotonic by default); receive times stay wall-clock stamps.
  explicit EventLoop(const Clock& clock = MonotonicClock::instance());
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Loop thread; runs until quit is seen.
  void loop();
  // Any thread.
  void quit();

  // Any thread. Empty tasks are refused; tasks offered while quitting are
  // dropped (runInLoop on the loop thread still runs them at once).
  void runInLoop(Functor task);
  void queueInLoop(Functor task);
  size_t queueSize() const;

  // Any thread. `time` is a wall-clock stamp; it is turned into a delay from
  // now, so later wall-clock steps do not move the timer.
  TimerId runAt(Timestamp time, TimerCallback callback);
  TimerId runAfter(double delaySeconds, TimerCallback callback);
  TimerId runEvery(double intervalSeconds, TimerCallback callback);
  void cancel(TimerId timerId);

  // Loop thread only.
  void updateChannel(const std::shared_ptr<EventChannel>& channel);
  void removeChannel(EventChannel* channel);
  bool hasChannel(EventChannel* channel);

  bool isInLoopThread() const { return threadId_ == CurrentThread::tid(); }
  void assertInLoopThread() const {
    if (!isInLoopThread()) abortNotInLoopThread();
  }
  [[noreturn]] void abortNotInLoopThread() const;

  void wakeup();
  Timestamp pollReturnTime() const { return pollReturnTime_; }
  // Number of times poll has returned; any thread.
  int64_t pollReturnCount() const { return pollReturnCount_.load(std::memory_order_relaxed); }

  static EventLoop* getEventLoopOfCurrentThread();

 private:
  // Added to the wake-up counter by each wake-up write.
  static constexpr uint64_t kWakeupIncrement = 1;

  void handleRead(Timestamp receiveTime);
  void doPendingFunctors();
  void sendWakeupLocked();  // wakeupMutex_ held

  std::atomic<bool> looping_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> callingPendingFunctors_{false};
  std::atomic<bool> wakeupPending_{false};
  bool loopEnded_ = false;
  const CurrentThread::ThreadHandle threadId_;
  Timestamp pollReturnTime_;
  std::atomic<int64_t> pollReturnCount_{0};
  std::unique_ptr<Poller> poller_;
  std::unique_ptr<TimerQueue> timerQueue_;
  // An eventfd: one descriptor is both the written and the watched end.
  sockets::SocketHandle wakeupFd_ = sockets::kInvalidSocket;
  std::shared_ptr<EventChannel> wakeupChannel_;
  std::vector<std::shared_ptr<EventChannel>> activeChannels_;
  std::shared_ptr<EventChannel> currentActiveChannel_;
  mutable std::mutex mutex_;
  std::vector<Functor> pendingFunctors_;
  // The emptied list of the last run, kept so its capacity takes the next
  // batch without regrowing; loop thread only.
  std::vector<Functor> spareFunctors_;
  std::mutex wakeupMutex_;
  bool wakeupClosed_ = false;
};

}  // namespace mervo::net
