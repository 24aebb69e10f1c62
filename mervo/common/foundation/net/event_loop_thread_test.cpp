/*
 * Tests loop threads and the pool built on them with real threads and loops. Results cross threads
 * through promises, polling with waitUntil, or the wait inside startLoop(), which returns only
 * after the init callback has run. The cases cover starting, stopping from several sides, thread
 * names, timers on a manual clock and the pool's hand-out order.
 */
#include "mervo/common/foundation/net/event_loop_thread.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread_pool.h"
#include "mervo/common/foundation/net/loop_test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mervo::net {
namespace {

// Lowers log output to errors for each test and puts the earlier level back afterwards, since the
// level is shared by the whole process.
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
  // Writes plain locals from the new thread without a lock. That works because startLoop() waits
  // on the slot's mutex, which orders these writes before the checks below.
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
  // Returns only if the loop really executes tasks posted from another thread.
  ran.get_future().get();
  thread.stop();
}

TEST_F(LoopThreadTest, StopFromTheLoopsOwnThreadDoesNotJoinItself) {
  EventLoopThread thread("self_stop");
  EventLoop* loop = thread.startLoop();
  std::promise<void> stopped;
  loop->runInLoop([&] {
    // On this thread stop() quits the loop and detaches instead of joining; a self-join would keep
    // the promise from being fulfilled.
    thread.stop();
    stopped.set_value();
  });
  stopped.get_future().get();
}

// A loop that ended by itself is gone with its thread: a later stop must
// not reach into it (it would quit whatever now lives at that address).
TEST_F(LoopThreadTest, StopAfterTheLoopEndedByItselfTouchesNothingOfIt) {
  struct Case {
    const char* name;
    bool detach;
    bool quitFromInit;  // else from a task on the loop
  };
  const Case cases[] = {
      {"a joined thread whose loop a task quit", false, false},
      {"a detached thread whose loop a task quit", true, false},
      {"a thread whose init callback quit the loop before its first run", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Info level is needed here, because the loop's own log lines are the evidence of what
    // happened to it.
    loop_test::LogCapture logs(kLogInfo);
    EventLoopThread thread("ended_loop", [&](EventLoop* loop) {
      if (c.quitFromInit) loop->quit();
    });
    EventLoop* loop = thread.startLoop(c.detach);
    ASSERT_NE(loop, nullptr);
    if (!c.quitFromInit) loop->runInLoop([loop] { loop->quit(); });
    // The address is kept as text because the loop may already be destroyed; from here on it
    // serves only to match log lines.
    char pointer[32];
    std::snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(loop));
    // Being destroyed: it ended, and no stop can reach it any more.
    ASSERT_TRUE(loop_test::waitUntil(
        [&] { return logs.count(std::string("EventLoop destroied ") + pointer) == 1; }));
    thread.stop();
    EXPECT_EQ(logs.count(std::string("EventLoop ") + pointer + " excuting quit loop!"), 0u)
        << "stop quit a loop that no longer exists";
  }
}

TEST_F(LoopThreadTest, TheThreadCarriesItsNameInTheSystemCutToFifteenCharacters) {
  struct Case {
    const char* name;
    const char* given;
    const char* system;
  };
  // The second name has sixteen characters, so the system drops its last r while the log name
  // stays whole.
  const Case cases[] = {
      {"a short name is kept whole", "short_loop", "short_loop"},
      {"a longer name keeps its first fifteen characters", "pre_proc_aud_thr", "pre_proc_aud_th"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string systemName;
    std::string logName;
    EventLoopThread thread(c.given, [&](EventLoop*) {
      char buffer[32] = {};
      ::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer));
      systemName = buffer;
      logName = logThreadName();
    });
    thread.startLoop();
    EXPECT_EQ(systemName, c.system);
    EXPECT_EQ(logName, c.given);
    thread.stop();
  }
}

TEST_F(LoopThreadTest, TimersOfTheLoopReadTheGivenClock) {
  // Declared before the thread, so it is destroyed after it, as the loop keeps reading it.
  ManualClock clock(1000);
  EventLoopThread thread("manual_clock", EventLoopThread::ThreadInitCallback(), clock);
  EventLoop* loop = thread.startLoop();
  std::atomic<int> runs{0};
  std::promise<void> armed;
  loop->runInLoop([&] {
    loop->runEvery(10.0, [&] { ++runs; });
    armed.set_value();
  });
  // The timer must be armed before the clock moves, or its ten seconds would count from a later
  // time.
  armed.get_future().get();
  // Sends one task through the loop and waits for it. A count that has to stay at zero cannot be
  // polled for, so the loop gets a full round trip before the check.
  const auto settle = [&] {
    std::promise<void> done;
    loop->runInLoop([&] { done.set_value(); });
    done.get_future().get();
  };
  // Armed at 1000 with a 10 second period, the timer is due at 11000. This step reaches 10999, one
  // millisecond short; the next reaches 11000 and the last 21000.
  clock.advanceMs(9999);
  loop->wakeup();
  settle();
  EXPECT_EQ(runs, 0);
  clock.advanceMs(1);
  loop->wakeup();
  EXPECT_TRUE(loop_test::waitUntil([&] { return runs == 1; }));
  clock.advanceMs(10000);
  loop->wakeup();
  EXPECT_TRUE(loop_test::waitUntil([&] { return runs == 2; }));
  thread.stop();
}

TEST_F(LoopThreadTest, PoolNamesThreadsAndHandsLoopsOutRoundRobin) {
  EventLoop base;
  EventLoopThreadPool pool(&base, "ice");
  pool.setThreadNum(3);
  std::mutex mutex;
  std::set<std::string> names;
  pool.start([&](EventLoop*) {
    // Init callbacks run on the pool's threads, not on the test's.
    std::lock_guard<std::mutex> lock(mutex);
    names.insert(logThreadName());
  });
  EXPECT_EQ(names, (std::set<std::string>{"ice0", "ice1", "ice2"}));
  const std::vector<EventLoop*>& loops = pool.getAllLoops();
  ASSERT_EQ(loops.size(), 3u);
  // Five calls over three loops show the index wrapping back to 0 after 2.
  const size_t expected[] = {0, 1, 2, 0, 1};
  for (const size_t index : expected) EXPECT_EQ(pool.getNextLoop(), loops[index]);
  // 7 % 3 is 1.
  EXPECT_EQ(pool.getLoopForHash(7), loops[1]);
  for (EventLoop* loop : loops) EXPECT_NE(loop, &base);
}

TEST_F(LoopThreadTest, PoolWithoutThreadsHandsOutNullAndNeverCallsInit) {
  EventLoop base;
  EventLoopThreadPool pool(&base, "none");
  bool called = false;
  pool.start([&](EventLoop*) { called = true; });
  EXPECT_FALSE(called);
  // The base loop is not a fallback: callers have to handle null.
  EXPECT_EQ(pool.getNextLoop(), nullptr);
  EXPECT_EQ(pool.getLoopForHash(3), nullptr);
}

}  // namespace
}  // namespace mervo::net
