#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/current_thread.h"
#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/timer_id.h"

#include <pthread.h>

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
  // Any thread: whether quit has been asked, so queued tasks are refused.
  bool quitting() const { return quit_.load(); }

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

  // Any thread: the loop's current or next poll returns.
  void wakeup();
  Timestamp pollReturnTime() const { return pollReturnTime_; }
  // Number of times poll has returned; any thread.
  int64_t pollReturnCount() const { return pollReturnCount_.load(std::memory_order_relaxed); }

  static EventLoop* getEventLoopOfCurrentThread();

 private:
  // Guards the task list. Both sides hold it for a push or a swap only, far
  // shorter than a sleep and a wake-up, so a thread that finds it taken
  // spins a little before it sleeps.
  class TaskListMutex {
   public:
    TaskListMutex() {
      pthread_mutexattr_t attributes;
      pthread_mutexattr_init(&attributes);
      pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
      pthread_mutex_init(&mutex_, &attributes);
      pthread_mutexattr_destroy(&attributes);
    }
    ~TaskListMutex() { pthread_mutex_destroy(&mutex_); }
    TaskListMutex(const TaskListMutex&) = delete;
    TaskListMutex& operator=(const TaskListMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

   private:
    pthread_mutex_t mutex_;
  };

  // Added to the wake-up counter by each wake-up write.
  static constexpr uint64_t kWakeupIncrement = 1;

  void handleRead(Timestamp receiveTime);
  void doPendingFunctors();
  // The wake-up for a queued task: written only when none is pending.
  void wakeupForTask();
  void rearmWakeup();
  bool hasPendingFunctors() const;
  void sendWakeupLocked();  // wakeupMutex_ held

  // Posting threads read the first groups on every post while the loop
  // thread writes the later ones on every iteration; keeping them on
  // separate cache lines spares each post a miss.
  static constexpr size_t kCacheLineSize = 64;

  // Read by posting threads, written only when quitting.
  const CurrentThread::ThreadHandle threadId_;
  std::atomic<bool> quit_{false};
  std::unique_ptr<Poller> poller_;
  std::unique_ptr<TimerQueue> timerQueue_;
  // An eventfd: one descriptor is both the written and the watched end.
  sockets::SocketHandle wakeupFd_ = sockets::kInvalidSocket;

  // Set: a wake-up is on its way, or the loop is awake and looks at its
  // task list again before it polls. Read on every post.
  alignas(kCacheLineSize) std::atomic<bool> wakeupPending_{false};

  // Loop thread only (the flags and the count are read elsewhere too).
  alignas(kCacheLineSize) std::atomic<bool> looping_{false};
  std::atomic<bool> callingPendingFunctors_{false};
  bool loopEnded_ = false;
  Timestamp pollReturnTime_;
  std::atomic<int64_t> pollReturnCount_{0};
  std::shared_ptr<EventChannel> wakeupChannel_;
  std::vector<std::shared_ptr<EventChannel>> activeChannels_;
  std::shared_ptr<EventChannel> currentActiveChannel_;
  // The emptied list of the last run, kept so its capacity takes the next
  // batch without regrowing.
  std::vector<Functor> spareFunctors_;

  // Declared after the channels: queued tasks are destroyed first.
  alignas(kCacheLineSize) mutable TaskListMutex mutex_;
  std::vector<Functor> pendingFunctors_;

  // Taken for each wake-up write, by the loop too while tasks keep coming.
  alignas(kCacheLineSize) std::mutex wakeupMutex_;
  bool wakeupClosed_ = false;
};

}  // namespace mervo::net
