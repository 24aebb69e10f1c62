#include "platform/dispatch/timer_source.h"

#include "platform/dispatch/timer_scheduler.h"

#include <algorithm>
#include <utility>

namespace platform::dispatch {

std::shared_ptr<TimerSource> createTimerSource(std::shared_ptr<Queue> target) {
  if (!target) target = globalQueue();
  return std::shared_ptr<TimerSource>(new TimerSource(std::move(target)));
}

TimerSource::~TimerSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  disarmLocked();
}

void TimerSource::setTimer(Duration startDelay, Duration interval, Duration /*leeway*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  disarmLocked();
  ++generation_;
  undelivered_ = 0;
  firstDue_ = addSaturated(currentClock()->now(), startDelay < Duration::zero() ? Duration::zero() : startDelay);
  interval_ = interval == kForever ? kForever : std::max(interval, kMinimumPeriod);
  scheduled_ = true;
  if (resumed_) armLocked();
}

void TimerSource::setEventHandler(Handler handler) {
  Handler old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    old = std::exchange(handler_, std::move(handler));
  }
}

void TimerSource::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resumed_ || cancelled_) return;
  resumed_ = true;
  if (scheduled_) armLocked();
}

void TimerSource::cancel() {
  Handler released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    disarmLocked();
    // Handlers often hold the timer itself; letting go breaks that cycle.
    released = std::move(handler_);
    handler_ = nullptr;
  }
  // Keeps this alive in case the handler held the last reference.
  auto self = weak_from_this().lock();
  released = nullptr;
}

bool TimerSource::isCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void TimerSource::armLocked() {
  entry_ = detail::TimerScheduler::instance().add(
      firstDue_, interval_, [weak = weak_from_this(), generation = generation_] {
        if (auto self = weak.lock()) self->fired(generation);
      });
}

void TimerSource::disarmLocked() {
  if (entry_ == 0) return;
  detail::TimerScheduler::instance().remove(entry_);
  entry_ = 0;
}

void TimerSource::fired(uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    ++undelivered_;
    if (posted_) return;
    posted_ = true;
  }
  target_->async([self = shared_from_this()] { self->deliver(); });
}

void TimerSource::deliver() {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    // On a concurrent queue a run may begin while one is under way: the
    // one under way takes the firings when it ends.
    if (running_ || cancelled_ || undelivered_ == 0) return;
    running_ = true;
    undelivered_ = 0;
    handler = handler_;
  }
  if (handler) handler();
  handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    if (posted_ || cancelled_ || undelivered_ == 0) return;
    posted_ = true;
  }
  target_->async([self = shared_from_this()] { self->deliver(); });
}

}  // namespace platform::dispatch
