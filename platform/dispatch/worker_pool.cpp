#include "platform/dispatch/worker_pool.h"

#include <pthread.h>

#include <thread>

namespace platform::dispatch::detail {

namespace {
constexpr char kWorkerThreadName[] = "dispatch-worker";
}

WorkerPool& WorkerPool::instance() {
  static WorkerPool* pool = new WorkerPool;  // lives as long as the process
  return *pool;
}

void WorkerPool::submit(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  if (tasks_.size() > idle_ && threads_ < kMaxThreads) {
    ++threads_;
    std::thread([this] { run(); }).detach();
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::run() {
  pthread_setname_np(pthread_self(), kWorkerThreadName);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !tasks_.empty(); });
    --idle_;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace platform::dispatch::detail
