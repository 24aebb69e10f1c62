#include "mervo/common/foundation/net/event_loop_thread.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mervo::net {
namespace {

class LoopThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
  }
  void TearDown() override { logSetLevel(savedLevel_); }
  int savedLevel_ = kLogInfo;
};

TEST_F(LoopThreadTest, StartLoopReturnsALoopWhoseInitCallbackRanOnTheNewThread) {
  EventLoop* seen = nullptr;
  std::string threadName;
  bool ranInLoopThread = false;
  EventLoopThread thread("mervo_worker", [&](EventLoop* loop) {
    seen = loop;
    threadName = logThreadName();
    ranInLoopThread = loop->isInLoopThread();
  });
  EventLoop* loop = thread.startLoop();
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(seen, loop);
  EXPECT_EQ(threadName, "mervo_worker");
  EXPECT_TRUE(ranInLoopThread);
  EXPECT_FALSE(loop->isInLoopThread());
  std::promise<void> ran;
  loop->runInLoop([&] { ran.set_value(); });
  ran.get_future().get();
  thread.stop();
}

TEST_F(LoopThreadTest, StopFromTheLoopsOwnThreadDoesNotJoinItself) {
  EventLoopThread thread("self_stop");
  EventLoop* loop = thread.startLoop();
  std::promise<void> stopped;
  loop->runInLoop([&] {
    thread.stop();
    stopped.set_value();
  });
  stopped.get_future().get();
}

TEST_F(LoopThreadTest, PoolNamesThreadsAndHandsLoopsOutRoundRobin) {
  EventLoop base;
  EventLoopThreadPool pool(&base, "ice");
  pool.setThreadNum(3);
  std::mutex mutex;
  std::set<std::string> names;
  pool.start([&](EventLoop*) {
    std::lock_guard<std::mutex> lock(mutex);
    names.insert(logThreadName());
  });
  EXPECT_EQ(names, (std::set<std::string>{"ice0", "ice1", "ice2"}));
  const std::vector<EventLoop*>& loops = pool.getAllLoops();
  ASSERT_EQ(loops.size(), 3u);
  const size_t expected[] = {0, 1, 2, 0, 1};
  for (const size_t index : expected) EXPECT_EQ(pool.getNextLoop(), loops[index]);
  EXPECT_EQ(pool.getLoopForHash(7), loops[1]);
  for (EventLoop* loop : loops) EXPECT_NE(loop, &base);
}

TEST_F(LoopThreadTest, PoolWithoutThreadsHandsOutNullAndNeverCallsInit) {
  EventLoop base;
  EventLoopThreadPool pool(&base, "none");
  bool called = false;
  pool.start([&](EventLoop*) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(pool.getNextLoop(), nullptr);
  EXPECT_EQ(pool.getLoopForHash(3), nullptr);
}

}  // namespace
}  // namespace mervo::net
