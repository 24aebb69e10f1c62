#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mervo::net {

class EventLoop;

// One named thread owning one EventLoop for its whole life.
class EventLoopThread {
 public:
  using ThreadInitCallback = std::function<void(EventLoop*)>;

  explicit EventLoopThread(std::string name, ThreadInitCallback callback = ThreadInitCallback());
  ~EventLoopThread();
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;

  // Blocks until the new thread's loop exists and its init callback has run.
  EventLoop* startLoop(bool detach = false);
  // Quits the loop and joins the thread (not when detached or when called on
  // the loop's own thread).
  void stop();

  const std::string& name() const { return name_; }

 private:
  void threadFunc();

  const std::string name_;
  EventLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  ThreadInitCallback callback_;
  bool detach_ = false;
};

}  // namespace mervo::net
