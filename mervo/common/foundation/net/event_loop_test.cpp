#include "mervo/common/foundation/net/event_loop.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/poll_poller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace mervo::net {
namespace {

// Far below the 10 s idle poll, so a missed wake-up cannot pass unnoticed.
constexpr auto kFailSafe = std::chrono::seconds(5);

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
  }
  void TearDown() override { logSetLevel(savedLevel_); }

  // Runs a task on the loop and waits for it, so the loop is past its setup.
  static int64_t roundTrip(EventLoop* loop) {
    std::promise<int64_t> done;
    loop->runInLoop([&] { done.set_value(loop->pollReturnCount()); });
    return done.get_future().get();
  }

  int savedLevel_ = kLogInfo;
};

TEST_F(EventLoopTest, TaskQueuedFromTaskRunsOnNextIterationWithoutPollTimeout) {
  EventLoopThread thread("nested");
  EventLoop* loop = thread.startLoop();
  std::promise<std::pair<int64_t, int64_t>> iterations;
  loop->runInLoop([&] {
    const int64_t outer = loop->pollReturnCount();
    loop->queueInLoop([&, outer] { iterations.set_value({outer, loop->pollReturnCount()}); });
  });
  auto future = iterations.get_future();
  ASSERT_EQ(future.wait_for(kFailSafe), std::future_status::ready);
  const auto [outer, inner] = future.get();
  EXPECT_EQ(inner, outer + 1);
}

// Posts that find the loop busy with a task write no wake-up of their own;
// the loop must still run them on its next iteration, not after an idle
// poll time-out.
TEST_F(EventLoopTest, TasksPostedWhileATaskRunsRunOnTheNextIteration) {
  constexpr int kPosts = 100;
  EventLoopThread thread("busy");
  EventLoop* loop = thread.startLoop();
  roundTrip(loop);
  CountDownLatch running(1), release(1);
  std::atomic<int64_t> busyIteration{0};
  loop->queueInLoop([&] {
    busyIteration = loop->pollReturnCount();
    running.countDown();
    release.wait();
  });
  running.wait();
  std::atomic<int> ran{0};
  std::promise<int64_t> lastRan;
  for (int i = 0; i < kPosts; ++i) {
    loop->queueInLoop([&] {
      if (++ran == kPosts) lastRan.set_value(loop->pollReturnCount());
    });
  }
  release.countDown();
  auto future = lastRan.get_future();
  ASSERT_EQ(future.wait_for(kFailSafe), std::future_status::ready);
  EXPECT_EQ(future.get(), busyIteration + 1);
}

// An explicit wake-up is never swallowed, even while the loop is busy with
// a task and no task follows it: the loop polls once more and returns.
TEST_F(EventLoopTest, WakeupWhileATaskRunsEndsTheNextPoll) {
  EventLoopThread thread("woken");
  EventLoop* loop = thread.startLoop();
  roundTrip(loop);
  CountDownLatch running(1), release(1);
  std::atomic<int64_t> busyIteration{0};
  loop->queueInLoop([&] {
    busyIteration = loop->pollReturnCount();
    running.countDown();
    release.wait();
  });
  running.wait();
  loop->wakeup();
  release.countDown();
  EXPECT_TRUE(loop_test::waitUntil([&] { return loop->pollReturnCount() > busyIteration; }));
}

TEST_F(EventLoopTest, QuitFromAnotherThreadRunsQueuedTasksAndDropsLaterOnes) {
  CountDownLatch started(1), holding(1), release(1), ended(1), destroy(1);
  EventLoop* loop = nullptr;
  std::thread loopThread([&] {
    EventLoop own;
    loop = &own;
    started.countDown();
    own.loop();
    ended.countDown();
    destroy.wait();
  });
  started.wait();
  bool queuedBeforeQuitRan = false;
  bool offeredAfterQuitRan = false;
  loop->queueInLoop([&] {
    holding.countDown();
    release.wait();
  });
  holding.wait();  // looping, so the quit below cannot be cleared by loop()
  loop->queueInLoop([&] { queuedBeforeQuitRan = true; });
  loop->quit();
  release.countDown();
  ended.wait();
  loop->queueInLoop([&] { offeredAfterQuitRan = true; });
  EXPECT_EQ(loop->queueSize(), 0u);
  destroy.countDown();
  loopThread.join();
  EXPECT_TRUE(queuedBeforeQuitRan);
  EXPECT_FALSE(offeredAfterQuitRan);
}

TEST_F(EventLoopTest, EmptyTasksAreRefusedAndTheLoopGoesOn) {
  EventLoopThread thread("empty");
  EventLoop* loop = thread.startLoop();
  struct Case {
    const char* name;
    std::function<void()> offer;
  };
  const Case cases[] = {
      {"queueInLoop from another thread", [&] { loop->queueInLoop(EventLoop::Functor()); }},
      {"runInLoop from another thread", [&] { loop->runInLoop(EventLoop::Functor()); }},
      {"runInLoop on the loop thread", [&] { loop->runInLoop([&] { loop->runInLoop(EventLoop::Functor()); }); }},
      {"queueInLoop from a task", [&] { loop->runInLoop([&] { loop->queueInLoop(EventLoop::Functor()); }); }},
      {"timer with no callback", [&] { EXPECT_FALSE(loop->runAfter(0, EventLoop::TimerCallback()).valid()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(c.offer());
    // The loop is still alive and serving tasks.
    roundTrip(loop);
    roundTrip(loop);
  }
}

TEST_F(EventLoopTest, IdleLoopWithoutTimersDoesNotSpin) {
  EventLoopThread thread("idle");
  EventLoop* loop = thread.startLoop();
  const int64_t settled = roundTrip(loop) + 1;  // the wake-up of the round trip
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Nothing woke it: at most the return that drained the round trip's wake-up.
  EXPECT_LE(loop->pollReturnCount(), settled);
}

TEST_F(EventLoopTest, LoneHangUpReachesTheReadHandler) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EventLoopThread thread("hangup");
  EventLoop* loop = thread.startLoop();
  auto channel = std::make_shared<EventChannel>(loop, fds[0]);
  std::promise<void> readCalled;
  int reads = 0;
  loop->runInLoop([&] {
    channel->setReadCallback([&](Timestamp) {
      // A closed pipe reports POLLHUP alone; the reader sees end of file.
      char byte;
      EXPECT_EQ(::read(fds[0], &byte, 1), 0);
      channel->disableAll();
      channel->remove();
      if (++reads == 1) readCalled.set_value();
    });
    channel->enableReading();
  });
  ::close(fds[1]);
  ASSERT_EQ(readCalled.get_future().wait_for(kFailSafe), std::future_status::ready);
  roundTrip(loop);
  EXPECT_EQ(reads, 1);
  ::close(fds[0]);
}

// Handler dispatch for one poll result.
TEST_F(EventLoopTest, ChannelDispatchesHandlersInErrorReadWriteOrder) {
  EventLoop loop;
  struct Case {
    const char* name;
    int revents;
    bool ownerGone;
    std::string expected;
  };
  const Case cases[] = {
      {"all three kinds run error, read, write", POLLERR | POLLIN | POLLOUT, false, "erw"},
      {"lone hang-up is handled as a read", POLLHUP, false, "r"},
      {"hang-up with data is a read", POLLHUP | POLLIN, false, "r"},
      {"invalid descriptor is an error", POLLNVAL, false, "e"},
      {"tied owner gone drops the events", POLLIN | POLLOUT, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string calls;
    EventChannel channel(&loop, 100);
    channel.setErrorCallback([&] { calls += 'e'; });
    channel.setReadCallback([&](Timestamp) { calls += 'r'; });
    channel.setWriteCallback([&] { calls += 'w'; });
    auto owner = std::make_shared<int>(0);
    channel.tie(owner);
    if (c.ownerGone) owner.reset();
    channel.setRevents(c.revents);
    channel.handleEvent(Timestamp::now());
    EXPECT_EQ(calls, c.expected);
  }
}

TEST_F(EventLoopTest, PollArrayStaysDenseAndSkipsChannelsWithoutInterest) {
  EventLoop loop;
  PollPoller poller(&loop);
  auto a = std::make_shared<EventChannel>(&loop, 50);
  auto b = std::make_shared<EventChannel>(&loop, 51);
  auto c = std::make_shared<EventChannel>(&loop, 52);
  for (const auto& channel : {a, b, c}) {
    poller.updateChannel(channel);
  }
  ASSERT_EQ(poller.pollfds().size(), 3u);
  EXPECT_EQ(poller.pollfds()[0].fd, -50 - 1);  // no interest: complemented

  poller.removeChannel(a.get());
  ASSERT_EQ(poller.pollfds().size(), 2u);
  EXPECT_EQ(c->index(), 0);
  EXPECT_EQ(poller.pollfds()[0].fd, -52 - 1);
  EXPECT_FALSE(poller.hasChannel(a.get()));
  EXPECT_TRUE(poller.hasChannel(c.get()));
}

}  // namespace
}  // namespace mervo::net
