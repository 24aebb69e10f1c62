#pragma once

#include "mervo/common/foundation/base/clock.h"

#include <condition_variable>
#include <functional>
#include <memory>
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
  // The loop's timers read `clock`, which must outlive the thread.
  EventLoopThread(std::string name, ThreadInitCallback callback, const Clock& clock);
  ~EventLoopThread();
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;

  // Blocks until the new thread's loop exists and its init callback has run.
  // The thread carries the name in the system too, cut to what the kernel
  // keeps (15 characters).
  EventLoop* startLoop(bool detach = false);
  // Quits the loop and joins the thread (not when detached or when called on
  // the loop's own thread). A loop that has already ended is not touched.
  void stop();

  const std::string& name() const { return name_; }

 private:
  // Shared with the thread of one start: the thread takes its loop out of it
  // before destroying the loop, even when its owner is already gone.
  struct LoopSlot {
    std::mutex mutex;
    std::condition_variable cond;
    EventLoop* loop = nullptr;  // while the loop exists
    EventLoop* started = nullptr;
  };

  void threadFunc(const std::shared_ptr<LoopSlot>& slot);

  static constexpr size_t kSystemThreadNameLength = 15;

  const std::string name_;
  const Clock& clock_;
  std::shared_ptr<LoopSlot> slot_;
  std::thread thread_;
  ThreadInitCallback callback_;
  bool detach_ = false;
};

}  // namespace mervo::net
