/*
 * Runs tasks on worker threads that share a mutex-guarded queue: run appends at the back, take
 * removes from the front, and each wakes the other side through a condition. Closing clears
 * running_, which sends workers from their main loop into a final drain, and sets stopped_, which
 * turns producers away. The two flags are separate because a pool that was never started is not
 * running, yet still executes tasks on the caller.
 */
#include "mervo/common/foundation/net/thread_pool.h"

#include "mervo/common/foundation/log/xlog.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace mervo {

ThreadPool::ThreadPool(std::string name) : notEmpty_(mutex_), notFull_(mutex_), name_(std::move(name)) {
  MERVO_LOG_INFO("ThreadPool ctor[%p]", static_cast<void*>(this));
}

ThreadPool::~ThreadPool() {
  MERVO_LOG_INFO("ThreadPool dtor[%p]", static_cast<void*>(this));
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = running_;
  }
  // Closed but never stopped: its threads still need joining (or, for the
  // worker that lets the pool go, detaching).
  bool unjoined = false;
  for (const std::thread& thread : threads_) unjoined = unjoined || thread.joinable();
  // Destroying a std::thread that is still joinable would terminate the process.
  if (running || unjoined) stop();
}

void ThreadPool::start(int numThreads) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before any worker exists; a worker that saw false would leave its main loop at once.
    running_ = true;
  }
  threads_.reserve(static_cast<size_t>(numThreads > 0 ? numThreads : 0));
  for (int i = 0; i < numThreads; ++i) {
    // Needs a pool already owned by a shared pointer, otherwise shared_from_this throws.
    std::shared_ptr<ThreadPool> self = shared_from_this();
    threads_.emplace_back([self] { self->runInThread(); });
  }
  if (numThreads == 0 && threadInitCallback_) threadInitCallback_();
}

void ThreadPool::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  stopped_ = true;
  // Everyone is woken: idle workers recheck running_, and producers blocked on a full queue
  // recheck stopped_.
  notEmpty_.notifyAll();
  notFull_.notifyAll();
}

void ThreadPool::stop() {
  MERVO_LOG_INFO("ThreadPool stop[%p]", static_cast<void*>(this));
  close();
  for (std::thread& thread : threads_) {
    try {
      if (!thread.joinable() || thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    } catch (const std::exception& e) {
      MERVO_LOG_ERROR("ThreadPool stop exception: %s", e.what());
    } catch (...) {
      MERVO_LOG_ERROR("ThreadPool stop unknown exception");
    }
  }
}

bool ThreadPool::run(Task task) {
  if (!task) {
    MERVO_LOG_WARN("ThreadPool run: empty task refused[%p]", static_cast<void*>(this));
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    MERVO_LOG_WARN("ThreadPool run: pool stopped, task refused[%p]", static_cast<void*>(this));
    return false;
  }
  if (threads_.empty()) {
    // Released first so that the task may call run or queueSize itself.
    lock.unlock();
    task();
    return true;
  }
  while (isFullLocked() && !stopped_) notFull_.wait(lock);
  // Reached by a producer that was waiting for room when the pool closed; its task is dropped.
  if (stopped_) return false;
  queue_.push_back(std::move(task));
  notEmpty_.notify();
  return true;
}

size_t ThreadPool::queueSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

bool ThreadPool::isFull() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isFullLocked();
}

ThreadPool::Task ThreadPool::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (queue_.empty()) {
    // Checked only when the queue is empty, so tasks queued before close are still handed out. The
    // empty task sends the worker back to its own running_ check.
    if (!running_) return Task();
    notEmpty_.wait(lock);
  }
  Task task = std::move(queue_.front());
  queue_.pop_front();
  // With a limit of 2 and two tasks queued, a third run waits until this pop leaves one.
  if (maxQueueSize_ > 0) notFull_.notify();
  return task;
}

void ThreadPool::runInThread() {
  logRegisterThread(kWorkerThreadName);
  MERVO_LOG_INFO("ThreadPool loop start[%p]", static_cast<void*>(this));
  try {
    if (threadInitCallback_) threadInitCallback_();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) break;
      }
      Task task = take();
      if (task) task();
    }
    // Leftovers run without the lock, so they may use the pool themselves.
    for (;;) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) break;
        task = std::move(queue_.front());
        queue_.pop_front();
        if (maxQueueSize_ > 0) notFull_.notify();
      }
      task();
    }
    MERVO_LOG_INFO("ThreadPool loop end[%p]", static_cast<void*>(this));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception caught in ThreadPool %s\n", name_.c_str());
    std::fprintf(stderr, "reason: %s\n", e.what());
    // A standard exception from a task or the init callback ends the whole process, not just this
    // worker.
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "unknown exception caught in ThreadPool %s\n", name_.c_str());
    throw;
  }
}

}  // namespace mervo
