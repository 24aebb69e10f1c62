#include "mervo/common/foundation/net/thread_pool_reaper.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/thread_pool.h"

#include <pthread.h>

namespace mervo {

ThreadPoolReaper& ThreadPoolReaper::instance() {
  // Never destroyed: rooms are still let go while the process exits (by a
  // static's destructor, on a loop thread nobody joins), after any
  // destructor of ours would have run.
  static ThreadPoolReaper* reaper = new ThreadPoolReaper;
  return *reaper;
}

ThreadPoolReaper::~ThreadPoolReaper() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void ThreadPoolReaper::stopLater(std::shared_ptr<ThreadPool> pool) {
  if (!pool) return;
  pool->close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pools_.push_back(std::move(pool));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void ThreadPoolReaper::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return pools_.empty() && !busy_; });
}

void ThreadPoolReaper::run() {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  logRegisterThread(kThreadName);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !pools_.empty(); });
    if (pools_.empty()) break;
    std::shared_ptr<ThreadPool> pool = std::move(pools_.front());
    pools_.pop_front();
    busy_ = true;
    lock.unlock();
    pool->stop();
    pool.reset();
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

}  // namespace mervo
