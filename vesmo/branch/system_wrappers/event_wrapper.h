#pragma once

#include <memory>

namespace vesmo {

enum EventTypeWrapper {
  kEventSignaled = 1,
  kEventError = 2,
  kEventTimeout = 3,
};

// Wait time meaning "no time-out".
constexpr unsigned long kEventInfinite = 0xffffffff;

// Auto-reset event: Set() releases one Wait (or the next one, when nobody
// waits) and the event is unsignalled again.
class EventWrapper {
 public:
  static std::unique_ptr<EventWrapper> Create();

  virtual ~EventWrapper() = default;

  virtual bool Set() = 0;
  // kEventSignaled when set within max_time_ms (kEventInfinite: no limit),
  // kEventTimeout otherwise.
  virtual EventTypeWrapper Wait(unsigned long max_time_ms) = 0;
};

// Where a class gets its events, so tests can hand in events they step.
class EventFactory {
 public:
  virtual ~EventFactory() = default;
  virtual std::unique_ptr<EventWrapper> CreateEvent() = 0;
};

class EventFactoryImpl : public EventFactory {
 public:
  std::unique_ptr<EventWrapper> CreateEvent() override { return EventWrapper::Create(); }
};

}  // namespace vesmo
