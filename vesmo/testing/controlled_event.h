#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "vesmo/branch/system_wrappers/event_wrapper.h"

namespace vesmo {
namespace test {

class ControlledEventFactory;

// An event whose time-outs the test decides: Wait() blocks until the event
// is set or the test calls Expire(), however long the requested time-out,
// so code that sleeps on an event runs in lock-step with a SimulatedClock.
// Wait(0) only polls.
class ControlledEvent : public EventWrapper {
 public:
  ~ControlledEvent() override;

  bool Set() override;
  EventTypeWrapper Wait(unsigned long max_time_ms) override;

  // Blocks until a Wait() is pending and returns its time-out.
  unsigned long AwaitWaiter();
  bool HasWaiter() const;
  // Lets the pending Wait() return kEventTimeout.
  void Expire();
  // Wait() calls so far.
  int waits() const;

 private:
  friend class ControlledEventFactory;
  explicit ControlledEvent(std::shared_ptr<ControlledEventFactory> factory) : factory_(std::move(factory)) {}

  const std::shared_ptr<ControlledEventFactory> factory_;
  bool signaled_ = false;
  bool waiting_ = false;
  bool expired_ = false;
  unsigned long pending_timeout_ = 0;
  int waits_ = 0;
};

// Makes ControlledEvents that share one lock, so a test can wait for any
// combination of their states. Create it with Make().
class ControlledEventFactory : public EventFactory, public std::enable_shared_from_this<ControlledEventFactory> {
 public:
  static std::shared_ptr<ControlledEventFactory> Make();

  std::unique_ptr<EventWrapper> CreateEvent() override { return Create(); }
  std::unique_ptr<ControlledEvent> Create();

  // Blocks, without a time limit, until condition() holds. The condition is
  // checked again after every change of an event of this factory and after
  // every Notify(), without the factory's lock held.
  void WaitUntil(const std::function<bool()>& condition);
  // For state outside the events that a WaitUntil() condition reads.
  void Notify();

 private:
  friend class ControlledEvent;
  ControlledEventFactory() = default;
  void ChangedLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
};

}  // namespace test
}  // namespace vesmo
