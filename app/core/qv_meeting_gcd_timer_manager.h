#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

// Process-wide dispatch timers addressed by name: callers start, restart,
// stop and look up a timer by its name alone. Every call returns at once;
// the registry changes on its own concurrent queue as barrier blocks and is
// read there by ordinary blocks.
class QvMeetingGCDTimerManager {
 public:
  using Action = std::function<void()>;
  using ExistCompletion = std::function<void(bool)>;

  static constexpr char kQueueLabel[] = "com.Wd_GCDTimerManager.queue";
  static constexpr auto kTimerLeeway = std::chrono::milliseconds(10);

  static QvMeetingGCDTimerManager& sharedInstance();

  // Starts or restarts the named timer: first action one interval from now,
  // then (when repeating) every interval. A name already in use keeps its
  // timer and that timer's first queue; its action, interval and repeat flag
  // are replaced. A null queue means the global queue. With repeats and
  // fireInstantly the action also runs at once, on this call's queue.
  // An empty name or a missing action does nothing.
  void scheduledDispatchTimerWithName(const std::string& name, double timeInterval,
                                      std::shared_ptr<platform::dispatch::Queue> queue, bool repeats,
                                      bool fireInstantly, Action action);
  // Stops and forgets the named timer; an action already running finishes.
  void cancelTimerWithName(const std::string& name);
  // Answers on the manager's queue whether a timer of that name is registered.
  void checkExistTimer(const std::string& name, ExistCompletion completion);

  QvMeetingGCDTimerManager(const QvMeetingGCDTimerManager&) = delete;
  QvMeetingGCDTimerManager& operator=(const QvMeetingGCDTimerManager&) = delete;

 private:
  using Timer = std::shared_ptr<platform::dispatch::TimerSource>;

  QvMeetingGCDTimerManager();

  // On queue_, as barrier blocks.
  void scheduleOnQueue(const std::string& name, platform::dispatch::Duration interval,
                       const std::shared_ptr<platform::dispatch::Queue>& target, bool repeats, bool fireInstantly,
                       const Action& action);
  void forgetFiredOneShot(const std::string& name, const Timer& timer);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  // Touched only by blocks on queue_: barriers change it, ordinary blocks read.
  std::unordered_map<std::string, Timer> timerContainer_;
};
