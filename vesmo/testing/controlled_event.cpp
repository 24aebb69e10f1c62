/*
 * Replaces timed waiting with waiting on state that a test controls. The events of one factory
 * share its mutex, condition variable and generation count. Each state change raises the count and
 * wakes all waiters, which then recheck their own conditions.
 */
#include "vesmo/testing/controlled_event.h"

namespace vesmo {
namespace test {

std::shared_ptr<ControlledEventFactory> ControlledEventFactory::Make() {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ControlledEventFactory>(new ControlledEventFactory);
}

std::unique_ptr<ControlledEvent> ControlledEventFactory::Create() {
  return std::unique_ptr<ControlledEvent>(new ControlledEvent(shared_from_this()));
}

void ControlledEventFactory::WaitUntil(const std::function<bool()>& condition) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The count is read before the lock is released. A change made while condition() runs then
    // differs from seen, and the wait below returns at once instead of missing it.
    const uint64_t seen = generation_;
    lock.unlock();
    if (condition()) return;
    lock.lock();
    changed_.wait(lock, [&] { return generation_ != seen; });
  }
}

void ControlledEventFactory::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  ChangedLocked();
}

void ControlledEventFactory::ChangedLocked() {
  ++generation_;
  changed_.notify_all();
}

ControlledEvent::~ControlledEvent() = default;

bool ControlledEvent::Set() {
  std::lock_guard<std::mutex> lock(factory_->mutex_);
  signaled_ = true;
  factory_->ChangedLocked();
  return true;
}

EventTypeWrapper ControlledEvent::Wait(unsigned long max_time_ms) {
  std::unique_lock<std::mutex> lock(factory_->mutex_);
  ++waits_;
  if (!signaled_ && max_time_ms != 0) {
    waiting_ = true;
    expired_ = false;
    pending_timeout_ = max_time_ms;
    factory_->ChangedLocked();
    factory_->changed_.wait(lock, [this] { return signaled_ || expired_; });
    waiting_ = false;
  }
  // A signal wins over an expiry, and clearing both makes the event auto-reset: one Set()
  // satisfies one Wait().
  const EventTypeWrapper result = signaled_ ? kEventSignaled : kEventTimeout;
  signaled_ = false;
  expired_ = false;
  factory_->ChangedLocked();
  return result;
}

unsigned long ControlledEvent::AwaitWaiter() {
  factory_->WaitUntil([this] { return HasWaiter(); });
  std::lock_guard<std::mutex> lock(factory_->mutex_);
  return pending_timeout_;
}

bool ControlledEvent::HasWaiter() const {
  std::lock_guard<std::mutex> lock(factory_->mutex_);
  return waiting_ && !expired_ && !signaled_;
}

void ControlledEvent::Expire() {
  std::lock_guard<std::mutex> lock(factory_->mutex_);
  // With no Wait() pending, the call is ignored rather than saved for the next one.
  if (!waiting_) return;
  expired_ = true;
  // The waiter no longer counts as waiting, so the next AwaitWaiter() sees
  // only a new Wait().
  factory_->ChangedLocked();
}

int ControlledEvent::waits() const {
  std::lock_guard<std::mutex> lock(factory_->mutex_);
  return waits_;
}

}  // namespace test
}  // namespace vesmo
