#include "app/core/qv_meeting_gcd_timer_manager.h"

#include <algorithm>

namespace dispatch = platform::dispatch;

namespace {

// Longer than any meeting; keeps the conversion to clock ticks finite.
constexpr double kLongestIntervalSeconds = 365.0 * 24 * 3600;

dispatch::Duration intervalFromSeconds(double seconds) {
  if (!(seconds > 0)) return dispatch::Duration::zero();  // also NaN
  seconds = std::min(seconds, kLongestIntervalSeconds);
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

QvMeetingGCDTimerManager& QvMeetingGCDTimerManager::sharedInstance() {
  // Lives as long as the process, like the timers it owns.
  static QvMeetingGCDTimerManager* instance = new QvMeetingGCDTimerManager;
  return *instance;
}

QvMeetingGCDTimerManager::QvMeetingGCDTimerManager() : queue_(dispatch::createConcurrentQueue(kQueueLabel)) {}

void QvMeetingGCDTimerManager::scheduledDispatchTimerWithName(const std::string& name, double timeInterval,
                                                              std::shared_ptr<dispatch::Queue> queue, bool repeats,
                                                              bool fireInstantly, Action action) {
  if (name.empty() || !action) return;
  if (!queue) queue = dispatch::globalQueue();
  const dispatch::Duration interval = intervalFromSeconds(timeInterval);
  queue_->barrierAsync([this, name, interval, queue = std::move(queue), repeats, fireInstantly,
                        action = std::move(action)] {
    scheduleOnQueue(name, interval, queue, repeats, fireInstantly, action);
  });
}

void QvMeetingGCDTimerManager::scheduleOnQueue(const std::string& name, dispatch::Duration interval,
                                               const std::shared_ptr<dispatch::Queue>& target, bool repeats,
                                               bool fireInstantly, const Action& action) {
  Timer& timer = timerContainer_[name];
  // A one-shot that has just fired is cancelled but may not be forgotten yet;
  // it cannot be brought back, so the name gets a new timer.
  if (!timer || timer->isCancelled()) {
    timer = dispatch::createTimerSource(target);
    timer->resume();
  }
  if (repeats && fireInstantly) target->async(action);
  timer->setTimer(interval, interval, kTimerLeeway);
  // Weak, so the handler does not keep its own timer alive.
  timer->setEventHandler([this, name, repeats, action, weak = std::weak_ptr<dispatch::TimerSource>(timer)] {
    if (!repeats) {
      if (Timer fired = weak.lock()) {
        fired->cancel();
        queue_->barrierAsync([this, name, fired] { forgetFiredOneShot(name, fired); });
      }
    }
    action();
  });
}

void QvMeetingGCDTimerManager::forgetFiredOneShot(const std::string& name, const Timer& timer) {
  // Only this very timer: the name may already belong to a newer one.
  auto it = timerContainer_.find(name);
  if (it != timerContainer_.end() && it->second == timer) timerContainer_.erase(it);
}

void QvMeetingGCDTimerManager::cancelTimerWithName(const std::string& name) {
  queue_->barrierAsync([this, name] {
    auto it = timerContainer_.find(name);
    if (it == timerContainer_.end()) return;
    it->second->cancel();
    timerContainer_.erase(it);
  });
}

void QvMeetingGCDTimerManager::checkExistTimer(const std::string& name, ExistCompletion completion) {
  if (!completion) return;
  queue_->async([this, name, completion = std::move(completion)] {
    completion(timerContainer_.count(name) != 0);
  });
}
