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
  auto slot = std::make_shared<LoopSlot>();
  slot_ = slot;
  thread_ = std::thread([this, slot] { threadFunc(slot); });
  if (detach_) thread_.detach();
  std::unique_lock<std::mutex> lock(slot->mutex);
  slot->cond.wait(lock, [&slot] { return slot->started != nullptr; });
  return slot->started;
}

void EventLoopThread::threadFunc(const std::shared_ptr<LoopSlot>& slot) {
  logRegisterThread(name_.c_str());
  if (!name_.empty()) ::pthread_setname_np(::pthread_self(), name_.substr(0, kSystemThreadNameLength).c_str());
  EventLoop loop(clock_);
  if (callback_) callback_(&loop);
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->loop = &loop;
    slot->started = &loop;
    slot->cond.notify_one();
  }
  // Nothing of the owner is touched from here on: a detached thread may
  // outlive it.
  loop.loop();
  std::lock_guard<std::mutex> lock(slot->mutex);
  slot->loop = nullptr;
}

void EventLoopThread::stop() {
  if (slot_) {
    // Under the slot's lock the thread cannot take its loop away and destroy
    // it while it is told to quit; a loop that ended by itself is left alone.
    std::lock_guard<std::mutex> lock(slot_->mutex);
    if (slot_->loop != nullptr) slot_->loop->quit();
  }
  slot_.reset();
  // An ended thread is still joined, so its loop is gone when stop returns.
  const bool onOwnThread = thread_.get_id() == std::this_thread::get_id();
  if (!detach_ && !onOwnThread && thread_.joinable()) thread_.join();
  // Called on the loop's own thread the join is impossible; let the thread
  // finish its last pass on its own rather than drop a joinable thread.
  if (thread_.joinable()) thread_.detach();
  thread_ = std::thread();
}

}  // namespace mervo::net
