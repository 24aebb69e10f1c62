#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervo::net {

class EventLoop;
class EventLoopThread;

// A base loop plus N loop threads handed out round-robin. Every call belongs
// to the base loop's thread.
class EventLoopThreadPool {
 public:
  using ThreadInitCallback = std::function<void(EventLoop*)>;

  static constexpr size_t kMaxThreadNameLength = 63;

  EventLoopThreadPool(EventLoop* baseLoop, std::string name);
  ~EventLoopThreadPool();
  EventLoopThreadPool(const EventLoopThreadPool&) = delete;
  EventLoopThreadPool& operator=(const EventLoopThreadPool&) = delete;

  void setThreadNum(int numThreads) { numThreads_ = numThreads; }
  // Threads are named "<name><i>"; with no threads the callback is not called.
  void start(const ThreadInitCallback& callback = ThreadInitCallback());

  // Null when the pool has no threads (the base loop is never handed out).
  EventLoop* getNextLoop();
  EventLoop* getLoopForHash(size_t hashCode);
  const std::vector<EventLoop*>& getAllLoops();

  const std::string& name() const { return name_; }

 private:
  EventLoop* baseLoop_;
  const std::string name_;
  int numThreads_ = 0;
  int next_ = 0;
  std::vector<std::unique_ptr<EventLoopThread>> threads_;
  std::vector<EventLoop*> loops_;
};

}  // namespace mervo::net
