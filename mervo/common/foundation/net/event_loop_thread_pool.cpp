/*
 * Starts a fixed number of loop threads and hands out their loops, in turn or by hash. start()
 * fills threads_, which owns the threads, and loops_, which keeps the pointers that the getters
 * read. Those calls assert the base loop's thread, so the vectors and next_ need no lock.
 */
#include "mervo/common/foundation/net/event_loop_thread_pool.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"

#include <cstdio>

namespace mervo::net {

EventLoopThreadPool::EventLoopThreadPool(EventLoop* baseLoop, std::string name)
    : baseLoop_(baseLoop), name_(std::move(name)) {
  MERVO_NET_LOG_INFO("EventLoopThreadPool ctor[%p]", static_cast<void*>(this));
}

EventLoopThreadPool::~EventLoopThreadPool() {
  MERVO_NET_LOG_INFO("EventLoopThreadPool dtor[%p]", static_cast<void*>(this));
}

void EventLoopThreadPool::start(const ThreadInitCallback& callback) {
  baseLoop_->assertInLoopThread();
  if (numThreads_ < 1) return;
  for (int i = 0; i < numThreads_; ++i) {
    char threadName[kMaxThreadNameLength + 1];
    // Cut at 63 characters: a longer pool name loses its index.
    std::snprintf(threadName, sizeof(threadName), "%s%d", name_.c_str(), i);
    threads_.push_back(std::make_unique<EventLoopThread>(threadName, callback));
    // Returns after the callback has run, so threads start one after another.
    loops_.push_back(threads_.back()->startLoop(false));
  }
}

EventLoop* EventLoopThreadPool::getNextLoop() {
  baseLoop_->assertInLoopThread();
  if (loops_.empty()) return nullptr;
  EventLoop* loop = loops_[static_cast<size_t>(next_)];
  ++next_;
  if (static_cast<size_t>(next_) >= loops_.size()) next_ = 0;
  return loop;
}

EventLoop* EventLoopThreadPool::getLoopForHash(size_t hashCode) {
  baseLoop_->assertInLoopThread();
  if (loops_.empty()) return nullptr;
  // Hash 7 over three loops gives index 1.
  return loops_[hashCode % loops_.size()];
}

const std::vector<EventLoop*>& EventLoopThreadPool::getAllLoops() {
  baseLoop_->assertInLoopThread();
  return loops_;
}

}  // namespace mervo::net
