/*
 * Drives a real ThreadPool through start, run and stop: inline execution, refusal of empty and
 * late tasks, draining on stop and spreading over workers. Latches, promises and stop itself order
 * the threads, not sleeps, so results captured by reference are read once the workers have
 * finished writing them.
 */
#include "mervo/common/foundation/net/thread_pool.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo {
namespace {

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
  }
  void TearDown() override { logSetLevel(savedLevel_); }
  int savedLevel_ = kLogInfo;
};

// Comparing thread ids shows that run executed the task before returning, so ranOn needs no lock
// or wait.
TEST_F(ThreadPoolTest, WithoutWorkersTasksRunOnTheCaller) {
  auto pool = std::make_shared<ThreadPool>("inline");
  bool initRan = false;
  pool->setThreadInitCallback([&] { initRan = true; });
  pool->start(0);
  EXPECT_TRUE(initRan);
  std::thread::id ranOn;
  EXPECT_TRUE(pool->run([&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  pool->stop();
}

TEST_F(ThreadPoolTest, EmptyTaskIsRefused) {
  auto pool = std::make_shared<ThreadPool>("empty");
  pool->start(1);
  EXPECT_FALSE(pool->run(ThreadPool::Task()));
  // A second, real task shows that the refusal left the worker able to serve the queue.
  std::promise<void> ran;
  EXPECT_TRUE(pool->run([&] { ran.set_value(); }));
  ran.get_future().get();
  pool->stop();
}

TEST_F(ThreadPoolTest, LeftoversRunInOrderAfterStopWithoutThePoolLocked) {
  auto pool = std::make_shared<ThreadPool>("drain");
  pool->start(1);
  CountDownLatch blockerStarted(1), release(1);
  ASSERT_TRUE(pool->run([&] {
    blockerStarted.countDown();
    release.wait();
  }));
  // With the only worker held inside the blocker, everything submitted next stays queued, so
  // stop() meets a full backlog.
  blockerStarted.wait();
  std::vector<int> order;  // worker thread only until stop returns
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->run([&order, i] { order.push_back(i); }));
  // The task stores 0 or 1 here, so a remaining -1 would mean it never ran.
  std::atomic<int> nestedResult{-1};
  std::atomic<size_t> nestedQueueSize{99};
  ASSERT_TRUE(pool->run([&] {
    // Would deadlock if leftovers ran under the pool's lock.
    nestedQueueSize = pool->queueSize();
    nestedResult = pool->run([] {}) ? 1 : 0;
  }));
  std::thread stopper([&] { pool->stop(); });
  // stop() has taken effect once new tasks are refused.
  while (pool->run([] {})) {
    std::this_thread::yield();
  }
  // Releasing before the refusal is seen could let the nested run() be accepted, giving 1 instead
  // of 0.
  release.countDown();
  stopper.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(nestedQueueSize.load(), 99u);
  EXPECT_EQ(nestedResult.load(), 0);
}

TEST_F(ThreadPoolTest, RunAfterStopIsRefused) {
  auto pool = std::make_shared<ThreadPool>("stopped");
  pool->start(2);
  pool->stop();
  bool ran = false;
  EXPECT_FALSE(pool->run([&] { ran = true; }));
  EXPECT_EQ(pool->queueSize(), 0u);
  EXPECT_FALSE(ran);
}

TEST_F(ThreadPoolTest, TasksSpreadOverNamedWorkers) {
  auto pool = std::make_shared<ThreadPool>("workers");
  constexpr int kWorkers = 3;
  constexpr int kTasks = 60;
  pool->start(kWorkers);
  CountDownLatch done(kTasks);
  std::mutex mutex;
  std::vector<std::string> names;
  for (int i = 0; i < kTasks; ++i) {
    pool->run([&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(logThreadName());
      }
      // Counting down after the push means all 60 names are present once wait() returns.
      done.countDown();
    });
  }
  done.wait();
  pool->stop();
  for (const std::string& name : names) EXPECT_EQ(name, ThreadPool::kWorkerThreadName);
  EXPECT_EQ(names.size(), static_cast<size_t>(kTasks));
}

}  // namespace
}  // namespace mervo
