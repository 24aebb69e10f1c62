#include "mervo/common/foundation/net/thread_pool_reaper.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace mervo {
namespace {

TEST(ThreadPoolReaperTest, HandsTheJoinOverWhileAWorkerIsBusyAndStillDrainsWhatWasQueued) {
  const int savedLevel = logLevel();
  logSetLevel(kLogError);
  ThreadPoolReaper reaper;
  auto pool = std::make_shared<ThreadPool>("reaped");
  pool->start(1);
  std::weak_ptr<ThreadPool> weak = pool;
  CountDownLatch started(1), release(1);
  ASSERT_TRUE(pool->run([&] {
    started.countDown();
    release.wait();
  }));
  started.wait();
  std::vector<int> order;  // the worker's until drain returns
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->run([&order, i] { order.push_back(i); }));

  // Returns with the worker still held: the caller never waits for it.
  reaper.stopLater(std::move(pool));
  EXPECT_FALSE(weak.expired());
  if (auto still = weak.lock()) { EXPECT_FALSE(still->run([] {})) << "closed at once"; }

  release.countDown();
  reaper.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(weak.expired());
  logSetLevel(savedLevel);
}

TEST(ThreadPoolReaperTest, AClosedPoolLetGoByItsOwnWorkerEndsCleanly) {
  const int savedLevel = logLevel();
  logSetLevel(kLogError);
  auto pool = std::make_shared<ThreadPool>("closed");
  pool->start(1);
  std::weak_ptr<ThreadPool> weak = pool;
  // Owned by the task: the worker may still be leaving it as the pool goes.
  auto release = std::make_shared<CountDownLatch>(1);
  ASSERT_TRUE(pool->run([release] { release->wait(); }));
  pool->close();
  pool.reset();  // the worker holds the last reference now
  release->countDown();
  while (!weak.expired()) std::this_thread::yield();
  logSetLevel(savedLevel);
}

// A pool handed to the process's reaper and stopped there; the code the
// process exits with says whether its queued task ran and its worker ended.
int reapedPoolExitCode() {
  auto pool = std::make_shared<ThreadPool>("late");
  pool->start(1);
  std::weak_ptr<ThreadPool> weak = pool;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  if (!pool->run([ran] { *ran = true; })) return 2;
  ThreadPoolReaper::instance().stopLater(std::move(pool));
  ThreadPoolReaper::instance().drain();
  if (!weak.expired()) return 3;
  return *ran ? 0 : 4;
}

// Rooms may be let go while the process exits (a static's destructor, a
// loop thread that is never joined): after every destructor registered
// since the reaper started, the reaper still takes pools.
TEST(ThreadPoolReaperDeathTest, TheProcessReaperStillStopsPoolsWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        logSetLevel(kLogError);
        // Registered before the reaper exists, so run after whatever it
        // registered at its start.
        std::atexit([] { std::_Exit(10 + reapedPoolExitCode()); });
        if (reapedPoolExitCode() != 0) std::_Exit(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(10), "");
}

}  // namespace
}  // namespace mervo
