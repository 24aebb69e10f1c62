#pragma once

#include <condition_variable>
#include <mutex>

namespace mervo {

// A condition bound to one mutex; waits take the caller's lock on it.
class Condition {
 public:
  explicit Condition(std::mutex& mutex) : mutex_(mutex) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  template <typename Lock>
  void wait(Lock& lock) { cond_.wait(lock); }
  void notify() { cond_.notify_one(); }
  void notifyAll() { cond_.notify_all(); }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex& mutex_;
  std::condition_variable_any cond_;
};

}  // namespace mervo
