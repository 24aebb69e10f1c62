#pragma once

#include <cstdint>

namespace mervo::net {

class Timer;

// Names one timer: the pair, not the pointer alone, so a handle of a deleted
// timer never matches a later timer at the same address.
class TimerId {
 public:
  TimerId() = default;
  TimerId(Timer* timer, int64_t sequence) : timer_(timer), sequence_(sequence) {}

  bool valid() const { return timer_ != nullptr; }
  Timer* timer() const { return timer_; }
  int64_t sequence() const { return sequence_; }

 private:
  Timer* timer_ = nullptr;
  int64_t sequence_ = 0;
};

}  // namespace mervo::net
