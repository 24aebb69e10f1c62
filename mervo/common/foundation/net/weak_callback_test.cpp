/*
 * Checks that a callback bound to a weakly held object runs while the object lives, does nothing
 * afterwards, and keeps the object alive for the length of a call. The test object counts calls in
 * progress and records whether its destructor ever ran during one. Later tests release it from
 * inside its own call, before a queued task runs, and in a race with another thread.
 */
#include "mervo/common/foundation/net/weak_callback.h"

#include "mervo/common/foundation/base/count_down_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mervo {
namespace {

class Owner : public std::enable_shared_from_this<Owner> {
 public:
  explicit Owner(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Owner() {
    // A call in progress must keep the owner alive until it returns.
    if (inCall_.load() != 0) destroyedDuringCall_ = true;
    if (destroyed_) destroyed_->fetch_add(1);
  }

  void add(int value, const std::string& tag) {
    inCall_.fetch_add(1);
    sum_ += value;
    lastTag_ = tag;
    inCall_.fetch_sub(1);
  }
  void touch() {
    inCall_.fetch_add(1);
    ++calls_;
    inCall_.fetch_sub(1);
  }
  void peek() const { ++peeks_; }

  // Drops the last outside reference from inside its own member function.
  void releaseSelf(std::shared_ptr<Owner>* holder) {
    inCall_.fetch_add(1);
    holder->reset();
    // The caller's reference is already gone, so a count above zero comes from the one the
    // callback holds during the call.
    aliveAfterRelease_ = weak_from_this().use_count() > 0;
    inCall_.fetch_sub(1);
  }

  int sum_ = 0;
  std::string lastTag_;
  int calls_ = 0;
  mutable int peeks_ = 0;
  bool aliveAfterRelease_ = false;
  // Static, because it is written in the destructor and read after the object is gone; tests that
  // check it reset it first.
  static inline bool destroyedDuringCall_ = false;

 private:
  std::atomic<int>* destroyed_;
  std::atomic<int> inCall_{0};
};

TEST(WeakCallback, CallsWhileOwnerLivesAndNothingAfter) {
  auto owner = std::make_shared<Owner>();
  const auto add = makeWeakCallback(owner, &Owner::add);
  // Storing the callback in a std::function shows it can be copied. The two calls add 2 and 3,
  // which gives the sum of 5.
  std::function<void(int, const std::string&)> stored = add;
  stored(2, "first");
  add(3, "second");
  EXPECT_EQ(owner->sum_, 5);
  EXPECT_EQ(owner->lastTag_, "second");

  const auto peek = makeWeakCallback(owner, &Owner::peek);
  peek();
  EXPECT_EQ(owner->peeks_, 1);

  // The callback does not keep the owner alive.
  std::atomic<int> destroyed{0};
  auto other = std::make_shared<Owner>(&destroyed);
  // The bound task holds its arguments by value but the owner only weakly, so the reset below
  // destroys the owner while the task still exists.
  std::function<void()> task = std::bind(makeWeakCallback(other, &Owner::add), 1, std::string("bound"));
  other.reset();
  EXPECT_EQ(destroyed.load(), 1);
  task();  // nothing runs, nothing is reported
}

TEST(WeakCallback, NullMemberThrowsOnlyWhileOwnerLives) {
  auto owner = std::make_shared<Owner>();
  // A null member pointer makes an empty std::function. The owner is checked first, so the throw
  // disappears once the owner is gone.
  void (Owner::*none)() = nullptr;
  const auto callback = makeWeakCallback(owner, none);
  EXPECT_THROW(callback(), std::bad_function_call);
  owner.reset();
  EXPECT_NO_THROW(callback());
}

TEST(WeakCallback, OwnerReleasedInsideItsCallbackDiesAfterReturn) {
  std::atomic<int> destroyed{0};
  auto holder = std::make_shared<Owner>(&destroyed);
  Owner::destroyedDuringCall_ = false;
  const std::weak_ptr<Owner> watch = holder;
  const auto callback = makeWeakCallback(holder, &Owner::releaseSelf);
  // The call resets holder, the last outside reference, so the owner dies when the callback lets
  // go of its own, just before control returns here.
  callback(&holder);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(Owner::destroyedDuringCall_);
}

// A one-thread task queue standing in for a loop.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    // An empty task is the stop signal. It is queued last, so tasks posted earlier run before the
    // join returns.
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    cond_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !tasks_.empty(); });
        // Moved out under the lock and run after it is released, so a running task does not block
        // others from posting.
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> tasks_;
  // Declared last, so the mutex, condition and queue exist before the thread starts using them.
  std::thread thread_;
};

TEST(WeakCallback, TaskPostedToOtherThreadDoesNothingOnceOwnerIsGone) {
  std::atomic<int> destroyed{0};
  auto owner = std::make_shared<Owner>(&destroyed);
  CountDownLatch gate(1);
  std::atomic<bool> ranAfter{false};
  {
    Worker worker;
    // Holds the worker at the gate, so the owner is certain to be gone before the next task gets
    // its turn.
    worker.post([&gate] { gate.wait(); });
    worker.post(std::bind(makeWeakCallback(owner, &Owner::add), 1, std::string("late")));
    worker.post([&ranAfter] { ranAfter = true; });
    owner.reset();  // gone before the worker reaches the task
    EXPECT_EQ(destroyed.load(), 1);
    gate.countDown();
  }  // the worker drains its queue before it stops
  EXPECT_TRUE(ranAfter.load());
}

TEST(WeakCallback, ReleaseRacingWithCallsNeverDestroysDuringACall) {
  constexpr int kCalls = 20000;
  std::atomic<int> destroyed{0};
  Owner::destroyedDuringCall_ = false;
  auto owner = std::make_shared<Owner>(&destroyed);
  const auto touch = makeWeakCallback(owner, &Owner::touch);
  CountDownLatch started(1);
  std::thread caller([&] {
    started.countDown();
    for (int i = 0; i < kCalls; ++i) touch();
  });
  started.wait();
  // May fall before, between or during calls. If a call is in progress, its reference is the last
  // one and the owner is destroyed on the calling thread.
  owner.reset();
  caller.join();
  touch();
  // Checked after the join, when no call can still hold a reference, so the count must be exactly
  // 1.
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(Owner::destroyedDuringCall_);
}

}  // namespace
}  // namespace mervo
