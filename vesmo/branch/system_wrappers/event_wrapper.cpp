#include "vesmo/branch/system_wrappers/event_wrapper.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesmo {
namespace {

class EventImpl : public EventWrapper {
 public:
  bool Set() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signaled_ = true;
    }
    cond_.notify_one();
    return true;
  }

  EventTypeWrapper Wait(unsigned long max_time_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto is_set = [this] { return signaled_; };
    if (max_time_ms == kEventInfinite) {
      cond_.wait(lock, is_set);
    } else if (!cond_.wait_for(lock, std::chrono::milliseconds(max_time_ms), is_set)) {
      return kEventTimeout;
    }
    signaled_ = false;
    return kEventSignaled;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signaled_ = false;
};

}  // namespace

std::unique_ptr<EventWrapper> EventWrapper::Create() { return std::make_unique<EventImpl>(); }

}  // namespace vesmo
