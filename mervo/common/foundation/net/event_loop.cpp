#include "mervo/common/foundation/net/event_loop.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/poller.h"
#include "mervo/common/foundation/net/timer_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace mervo::net {

namespace {

thread_local EventLoop* t_loopInThisThread = nullptr;

// Writing to a socket whose peer has gone must return an error, not end the process.
struct IgnoreSigPipe {
  IgnoreSigPipe() { std::signal(SIGPIPE, SIG_IGN); }
};
const IgnoreSigPipe ignoreSigPipe;

}  // namespace

EventLoop::EventLoop(const Clock& clock)
    : threadId_(CurrentThread::tid()),
      poller_(Poller::newDefaultPoller(this)),
      timerQueue_(std::make_unique<TimerQueue>(this, clock)) {
  MERVO_NET_LOG_INFO("EventLoop created %p in thread %.*s", static_cast<void*>(this), CurrentThread::tidStringLength(),
                     CurrentThread::tidString());
  // A counter the kernel keeps: a write is one cheap system call and one
  // read drains every wake-up written since.
  wakeupFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeupFd_ < 0) {
    MERVO_NET_PERROR(kLogError, statusFromLastError(), "Failed in socketPair create");
    std::abort();
  }
  // The read and the write end are the same descriptor.
  MERVO_NET_LOG_INFO("EventLoop create fd: %lld", static_cast<long long>(wakeupFd_));
  MERVO_NET_LOG_INFO("EventLoop create fd: %lld", static_cast<long long>(wakeupFd_));
  const StatusCode nonBlock = sockets::setNonBlock(wakeupFd_);
  if (nonBlock != kStatusSuccess) {
    MERVO_NET_PERROR(kLogError, nonBlock, "Failed iset socket nonblock");
    std::abort();
  }
  wakeupChannel_ = std::make_shared<EventChannel>(this, wakeupFd_);
  wakeupChannel_->setReadCallback([this](Timestamp receiveTime) { handleRead(receiveTime); });
  if (t_loopInThisThread != nullptr) {
    MERVO_NET_LOG_ERROR("Another EventLoop %p exists in thread %.*s", static_cast<void*>(t_loopInThisThread),
                        CurrentThread::tidStringLength(), CurrentThread::tidString());
    std::abort();
  }
  t_loopInThisThread = this;
  wakeupChannel_->enableReading();
}

EventLoop::~EventLoop() {
  MERVO_NET_LOG_INFO("EventLoop destroied %p in thread %.*s", static_cast<void*>(this),
                     CurrentThread::tidStringLength(), CurrentThread::tidString());
  wakeupChannel_->disableAll();
  wakeupChannel_->remove();
  std::lock_guard<std::mutex> lock(wakeupMutex_);
  wakeupClosed_ = true;
  MERVO_NET_LOG_INFO("EventLoop close fd: %lld", static_cast<long long>(wakeupFd_));
  MERVO_NET_LOG_INFO("EventLoop close fd: %lld", static_cast<long long>(wakeupFd_));
  sockets::closeSocket(wakeupFd_);
  t_loopInThisThread = nullptr;
}

EventLoop* EventLoop::getEventLoopOfCurrentThread() { return t_loopInThisThread; }

void EventLoop::loop() {
  assertInLoopThread();
  looping_ = true;
  // A quit that came before the first run (a loop thread stopped right after
  // startLoop) must not be lost; only a rerun after a finished run clears it.
  if (loopEnded_) quit_ = false;
  MERVO_NET_LOG_INFO("EventLoop %p start looping!", static_cast<void*>(this));
  // A run that ended by a throwing task may have left the flag set.
  rearmWakeup();
  while (!quit_) {
    activeChannels_.clear();
    pollReturnTime_ = poller_->poll(timerQueue_->getTimeout(), &activeChannels_);
    pollReturnCount_.fetch_add(1, std::memory_order_relaxed);
    timerQueue_->processTimers();
    for (const std::shared_ptr<EventChannel>& channel : activeChannels_) {
      currentActiveChannel_ = channel;
      currentActiveChannel_->handleEvent(pollReturnTime_);
    }
    activeChannels_.clear();
    currentActiveChannel_.reset();
    doPendingFunctors();
  }
  doPendingFunctors();
  MERVO_NET_LOG_INFO("EventLoop %p stop looping!", static_cast<void*>(this));
  looping_ = false;
  loopEnded_ = true;
}

void EventLoop::quit() {
  if (isInLoopThread()) {
    quit_ = true;
    return;
  }
  MERVO_NET_LOG_INFO("EventLoop %p excuting quit loop!", static_cast<void*>(this));
  // Once the loop sees the flag it may end and its owner destroy it; the
  // destructor takes the wake-up lock first, so the flag and the wake-up go
  // out under that lock and nothing here touches the loop after it.
  std::lock_guard<std::mutex> lock(wakeupMutex_);
  quit_ = true;
  wakeupPending_.store(true, std::memory_order_release);
  sendWakeupLocked();
}

void EventLoop::runInLoop(Functor task) {
  MERVO_NET_LOG_DEBUG("EventLoop::runInLoop() %p", static_cast<void*>(this));
  if (!task) {
    MERVO_NET_LOG_WARN("EventLoop::runInLoop() empty task refused %p", static_cast<void*>(this));
    return;
  }
  if (isInLoopThread()) {
    task();
  } else if (quit_) {
    MERVO_NET_LOG_WARN("EventLoop is quiting, not accept any functions!!!");
  } else {
    queueInLoop(std::move(task));
  }
}

void EventLoop::queueInLoop(Functor task) {
  MERVO_NET_LOG_DEBUG("EventLoop::queueInLoop() %p", static_cast<void*>(this));
  if (!task) {
    MERVO_NET_LOG_WARN("EventLoop::queueInLoop() empty task refused %p", static_cast<void*>(this));
    return;
  }
  if (quit_) {
    MERVO_NET_LOG_WARN("EventLoop is quiting, not accept any functions!!!");
    return;
  }
  {
    std::lock_guard<TaskListMutex> lock(mutex_);
    pendingFunctors_.push_back(std::move(task));
  }
  // A task queued by a running task must not wait for the next poll time-out.
  if ((!isInLoopThread() || callingPendingFunctors_) && !quit_) wakeupForTask();
}

size_t EventLoop::queueSize() const {
  std::lock_guard<TaskListMutex> lock(mutex_);
  return pendingFunctors_.size();
}

TimerId EventLoop::runAt(Timestamp time, TimerCallback callback) {
  const int64_t delayMs = time.milliSecondsSinceEpoch() - Timestamp::now().milliSecondsSinceEpoch();
  return timerQueue_->addTimer(std::move(callback), timerQueue_->clock().nowMs() + delayMs, 0.0);
}

TimerId EventLoop::runAfter(double delaySeconds, TimerCallback callback) {
  const int64_t delayMs = static_cast<int64_t>(delaySeconds * Timestamp::kMillisecondsPerSecond);
  return timerQueue_->addTimer(std::move(callback), timerQueue_->clock().nowMs() + delayMs, 0.0);
}

TimerId EventLoop::runEvery(double intervalSeconds, TimerCallback callback) {
  const int64_t intervalMs = static_cast<int64_t>(intervalSeconds * Timestamp::kMillisecondsPerSecond);
  return timerQueue_->addTimer(std::move(callback), timerQueue_->clock().nowMs() + intervalMs, intervalSeconds);
}

void EventLoop::cancel(TimerId timerId) { timerQueue_->cancel(timerId); }

void EventLoop::updateChannel(const std::shared_ptr<EventChannel>& channel) {
  assertInLoopThread();
  poller_->updateChannel(channel);
}

void EventLoop::removeChannel(EventChannel* channel) {
  assertInLoopThread();
  poller_->removeChannel(channel);
}

bool EventLoop::hasChannel(EventChannel* channel) {
  assertInLoopThread();
  return poller_->hasChannel(channel);
}

void EventLoop::abortNotInLoopThread() const {
  MERVO_NET_LOG_ERROR("EventLoop::abortNotInLoopThread - current operation not run in loop thread!!!");
  std::abort();
}

void EventLoop::wakeup() {
  MERVO_NET_LOG_DEBUG("EventLoop::wakeup() %p", static_cast<void*>(this));
  // The loop may see quit and close the descriptor while another thread is
  // here; the lock keeps it from being closed (and reused) under us.
  std::lock_guard<std::mutex> lock(wakeupMutex_);
  sendWakeupLocked();
}

void EventLoop::wakeupForTask() {
  MERVO_NET_LOG_DEBUG("EventLoop::wakeup() %p", static_cast<void*>(this));
  // While the flag is set a wake-up is on its way or the loop is awake and
  // will look at its task list again before it polls (rearmWakeup), so
  // the task queued before this call is seen. The plain load keeps a burst
  // of posts from fighting over the flag's cache line.
  if (wakeupPending_.load(std::memory_order_acquire)) return;
  if (wakeupPending_.exchange(true, std::memory_order_acq_rel)) return;
  std::lock_guard<std::mutex> lock(wakeupMutex_);
  sendWakeupLocked();
}

void EventLoop::sendWakeupLocked() {
  if (wakeupClosed_) return;
  const uint64_t one = kWakeupIncrement;
  const ssize_t n = ::write(static_cast<int>(wakeupFd_), &one, sizeof(one));
  // A counter at its limit already guarantees the loop wakes.
  if (n != static_cast<ssize_t>(sizeof(one)) && !(n < 0 && errno == EAGAIN)) {
    MERVO_NET_LOG_ERROR("EventLoop::wakeup() writes %zd bytes instead of %zu", n, sizeof(one));
  }
}

void EventLoop::handleRead(Timestamp) {
  MERVO_NET_LOG_DEBUG("EventLoop::handleRead() %p", static_cast<void*>(this));
  uint64_t count = 0;
  const ssize_t ignored = ::read(static_cast<int>(wakeupFd_), &count, sizeof(count));
  (void)ignored;
}

void EventLoop::doPendingFunctors() {
  std::vector<Functor> functors;
  functors.swap(spareFunctors_);
  callingPendingFunctors_ = true;
  {
    std::lock_guard<TaskListMutex> lock(mutex_);
    functors.swap(pendingFunctors_);
  }
  for (const Functor& functor : functors) {
    if (functor) functor();
  }
  callingPendingFunctors_ = false;
  // A task that throws takes the list with it; otherwise the emptied list
  // is kept for the next swap.
  functors.clear();
  spareFunctors_.swap(functors);
  rearmWakeup();
}

void EventLoop::rearmWakeup() {
  // While the flag is set, posts write no wake-up of their own: the loop is
  // awake and looks here before it polls again.
  if (hasPendingFunctors()) {
    // More came while the tasks ran: keep the flag set and let the next
    // poll return at once for them.
    std::lock_guard<std::mutex> lock(wakeupMutex_);
    sendWakeupLocked();
    return;
  }
  // Cleared first, then the list is looked at once more: whoever found the
  // flag still set queued its task before this look, and whoever finds it
  // clear writes its own wake-up.
  wakeupPending_.store(false);
  if (hasPendingFunctors()) wakeupForTask();
}

bool EventLoop::hasPendingFunctors() const {
  std::lock_guard<TaskListMutex> lock(mutex_);
  return !pendingFunctors_.empty();
}

}  // namespace mervo::net
