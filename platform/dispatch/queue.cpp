/*
 * Remembers per thread which queue's block is running, and turns a delayed submission into a
 * one-shot timer that calls async().
 */
#include "platform/dispatch/queue.h"

#include "platform/dispatch/current_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_scheduler.h"

namespace platform::dispatch {

namespace detail {

namespace {
thread_local QueueMark tCurrent;
}

QueueMark currentQueueMark() { return tCurrent; }

// Saving the previous mark lets scopes nest: an inline block on another queue restores the outer
// queue's mark when it ends.
CurrentQueueScope::CurrentQueueScope(const void* identity, const std::string* label) : saved_(tCurrent) {
  tCurrent = QueueMark{identity, label};
}

CurrentQueueScope::~CurrentQueueScope() { tCurrent = saved_; }

}  // namespace detail

void Queue::after(Duration delay, Block block) {
  const TimePoint due = addSaturated(currentClock()->now(), delay < Duration::zero() ? Duration::zero() : delay);
  // The captured shared pointer keeps the queue alive until the timer has fired.
  detail::TimerScheduler::instance().add(
      due, kForever, [self = shared_from_this(), block = std::move(block)] { self->async(block); });
}

std::string currentQueueLabel() {
  const detail::QueueMark mark = detail::currentQueueMark();
  if (mark.label) return *mark.label;
  if (isMainThread()) return mainQueue()->label();
  return {};
}

}  // namespace platform::dispatch
