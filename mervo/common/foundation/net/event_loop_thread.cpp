#include "mervo/common/foundation/net/event_loop_thread.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <pthread.h>

namespace mervo::net {

EventLoopThread::EventLoopThread(std::string name, ThreadInitCallback callback)
    : EventLoopThread(std::move(name), std::move(callback), MonotonicClock::instance()) {}

EventLoopThread::EventLoopThread(std::string name, ThreadInitCallback callback, const Clock& clock)
    : name_(std::move(name)), clock_(clock), callback_(std::move(callback)) {}

EventLoopThread::~EventLoopThread() { stop(); }

EventLoop* EventLoopThread::startLoop(bool detach) {
  detach_ = detach;
  if (thread_.joinable()) thread_.detach();
  thread_ = std::thread([this] { threadFunc(); });
  if (detach_) thread_.detach();
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return loop_ != nullptr; });
  return loop_;
}

void EventLoopThread::threadFunc() {
  logRegisterThread(name_.c_str());
  if (!name_.empty()) ::pthread_setname_np(::pthread_self(), name_.substr(0, kSystemThreadNameLength).c_str());
  EventLoop loop(clock_);
  if (callback_) callback_(&loop);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = &loop;
    cond_.notify_one();
  }
  loop.loop();
}

void EventLoopThread::stop() {
  EventLoop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop = loop_;
  }
  if (loop != nullptr) {
    const bool onOwnThread = loop->isInLoopThread();
    loop->quit();
    if (!detach_ && !onOwnThread && thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = nullptr;
  }
  // Called on the loop's own thread the join is impossible; let the thread
  // finish its last pass on its own rather than drop a joinable thread.
  if (thread_.joinable()) thread_.detach();
  thread_ = std::thread();
}

}  // namespace mervo::net
