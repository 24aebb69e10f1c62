#pragma once

#include <condition_variable>
#include <mutex>

namespace platform::dispatch::detail {

// Internal: one caller waits until one block says it is done.
class SyncWait {
 public:
  void signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace platform::dispatch::detail
