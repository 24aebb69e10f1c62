#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace mervo {

class ThreadPool;

// Stops thread pools on a thread of its own, for owners that must not wait
// for a pool's workers where they stand: a loop thread one of the workers'
// tasks may itself be waiting on.
class ThreadPoolReaper {
 public:
  static constexpr const char* kThreadName = "pool_reaper";

  // The process's one reaper; its thread starts with the first pool. It
  // lasts until the process ends: its thread is never joined.
  static ThreadPoolReaper& instance();

  ThreadPoolReaper() = default;
  // Stops whatever is still handed in, then joins its thread.
  ~ThreadPoolReaper();
  ThreadPoolReaper(const ThreadPoolReaper&) = delete;
  ThreadPoolReaper& operator=(const ThreadPoolReaper&) = delete;

  // Any thread; returns at once. The pool refuses new tasks from now on; its
  // workers drain the queue and are joined on the reaper's thread.
  void stopLater(std::shared_ptr<ThreadPool> pool);
  // Returns once every pool handed in so far has been stopped.
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<ThreadPool>> pools_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace mervo
