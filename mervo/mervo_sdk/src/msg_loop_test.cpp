#include "mervo/mervo_sdk/src/msg_loop.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

constexpr char kLoopFile[] = "msg_loop.cpp";

// The facade's rule: on the loop the body runs at once, elsewhere it is posted.
void runOnLoop(MsgLoop& loop, MsgLoop::Task body) {
  if (std::this_thread::get_id() == loop.getThreadId()) {
    body();
  } else {
    loop.postTask(std::move(body));
  }
}

// Returns once every task posted before has run.
void waitForQueuedTasks(MsgLoop& loop) {
  CountDownLatch done(1);
  loop.postTask([&] { done.countDown(); });
  done.wait();
}

// The kernel's scheduling state of one thread of this process ('R', 'S'...),
// '?' once the thread is gone. Read with plain calls: a thread that ends
// between the open and the read fails the read, and a file stream would
// throw from its iterator.
char threadState(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  if (got <= 0) return '?';
  const std::string text(buffer, static_cast<size_t>(got));
  // "<tid> (<name>) <state> ...": the name may hold blanks, the state follows its ')'.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Calls `release` on a thread of its own and returns once that thread sleeps
// in it (or has returned): nothing in `release` blocks before the join, so
// the stop flag is set by then and the worker drains once its current task
// returns.
class Releaser {
 public:
  // `returned` is set once release has returned.
  Releaser(MsgLoop& loop, std::atomic<bool>& returned) {
    CountDownLatch started(1);
    std::atomic<pid_t> tid{0};
    thread_ = std::thread([&loop, &started, &tid, &returned] {
      tid = gettid();
      started.countDown();
      loop.release();
      returned = true;
    });
    started.wait();
    // A release with nothing to wait for may return before it is ever seen asleep.
    while (threadState(tid) != 'S' && !returned) std::this_thread::yield();
  }
  ~Releaser() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

TEST(MsgLoopTest, KeepsEveryPostingThreadsOrderWithEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kPostsPerThread = 100000;
  MsgLoop loop;
  loop.init();
  // Touched by tasks only: the loop runs them one at a time.
  std::vector<int> next(kThreads, 0);
  std::vector<int> outOfOrder(kThreads, 0);
  CountDownLatch start(1);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      start.wait();
      for (int i = 0; i < kPostsPerThread; ++i) {
        loop.postTask([&, t, i] {
          if (next[t] != i) ++outOfOrder[t];
          next[t] = i + 1;
        });
      }
    });
  }
  start.countDown();
  for (std::thread& poster : posters) poster.join();
  waitForQueuedTasks(loop);
  loop.release();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next[t], kPostsPerThread) << "thread " << t;
    EXPECT_EQ(outOfOrder[t], 0) << "thread " << t;
  }
}

TEST(MsgLoopTest, TaskPostedByATaskRunsAfterEveryTaskQueuedBefore) {
  MsgLoop loop;
  loop.init();
  CountDownLatch gate(1);
  std::vector<std::string> ran;  // touched by tasks only
  loop.postTask([&] { gate.wait(); });
  loop.postTask([&] {
    ran.push_back("A");
    loop.postTask([&] { ran.push_back("C, posted by A"); });
    ran.push_back("A returns");
  });
  loop.postTask(MsgLoop::Task());  // skipped, the loop goes on
  loop.postTask([&] { ran.push_back("B"); });
  gate.countDown();
  waitForQueuedTasks(loop);
  loop.release();
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "A returns", "B", "C, posted by A"}));
}

TEST(MsgLoopTest, GetThreadIdMakesOperationsOnTheLoopRunInline) {
  MsgLoop loop;
  loop.init();
  EXPECT_NE(loop.getThreadId(), std::this_thread::get_id());
  EXPECT_NE(loop.getThreadId(), std::thread::id());

  std::thread::id worker;
  bool inlineDone = false;
  bool doneBeforeReturn = false;
  CountDownLatch done(1);
  loop.postTask([&] {
    worker = std::this_thread::get_id();
    runOnLoop(loop, [&] { inlineDone = true; });
    doneBeforeReturn = inlineDone;
    done.countDown();
  });
  done.wait();
  EXPECT_EQ(worker, loop.getThreadId());
  EXPECT_TRUE(doneBeforeReturn);

  // From another thread the operation is posted and has not run yet when the
  // call returns: the worker is held inside a task.
  CountDownLatch gate(1);
  std::atomic<bool> postedRan{false};
  loop.postTask([&] { gate.wait(); });
  runOnLoop(loop, [&] { postedRan = true; });
  EXPECT_FALSE(postedRan.load());
  gate.countDown();
  waitForQueuedTasks(loop);
  EXPECT_TRUE(postedRan.load());

  loop.release();
  EXPECT_EQ(loop.getThreadId(), std::thread::id());
}

// Tasks wait in the queue when `release` is called: posted before the worker
// exists, or behind a long task that waits on a latch the test opens.
struct QueuedCase {
  const char* name;
  bool behindLongTask;
};

class MsgLoopReleaseTest : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(MsgLoopReleaseTest, RunsEveryQueuedTaskInOrderBeforeItReturns) {
  constexpr int kQueued = 1000;
  MsgLoop loop;
  CountDownLatch entered(1);
  CountDownLatch gate(1);
  std::vector<int> ran;  // touched by tasks only
  int ranAfterRelease = 0;
  std::atomic<bool> released{false};
  if (GetParam().behindLongTask) {
    loop.init();
    loop.postTask([&] {
      entered.countDown();
      gate.wait();
      ran.push_back(-1);
    });
    entered.wait();
  }
  for (int i = 0; i < kQueued; ++i) {
    loop.postTask([&, i] {
      if (released) ++ranAfterRelease;
      ran.push_back(i);
      // Posted from the drain itself: runs in the same drain, after the rest.
      if (i == 0) loop.postTask([&] { ran.push_back(kQueued); });
    });
  }
  if (!GetParam().behindLongTask) loop.init();
  Releaser releaser(loop, released);
  gate.countDown();
  releaser.join();

  std::vector<int> expected;
  if (GetParam().behindLongTask) expected.push_back(-1);
  for (int i = 0; i <= kQueued; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(ranAfterRelease, 0);
}

INSTANTIATE_TEST_SUITE_P(Queued, MsgLoopReleaseTest,
                         ::testing::Values(QueuedCase{"PostedBeforeInit", false},
                                           QueuedCase{"BehindALongTask", true}),
                         [](const ::testing::TestParamInfo<QueuedCase>& info) { return info.param.name; });

TEST(MsgLoopDrainTest, PostFromAnotherThreadDuringTheDrainNeitherBlocksNorIsLost) {
  MsgLoop loop;
  loop.init();
  CountDownLatch entered(1);
  CountDownLatch longTask(1);
  CountDownLatch drainTask(1);
  std::vector<std::string> ran;  // touched by tasks only
  loop.postTask([&] {
    entered.countDown();
    longTask.wait();
  });
  entered.wait();
  // Runs in the drain: it waits for a post from another thread, which must
  // not wait for the drain.
  loop.postTask([&] {
    drainTask.wait();
    ran.push_back("drained");
  });
  std::atomic<bool> released{false};
  Releaser releaser(loop, released);
  longTask.countDown();
  std::thread poster([&] {
    loop.postTask([&] { ran.push_back("posted during the drain"); });
    drainTask.countDown();
  });
  poster.join();
  releaser.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"drained", "posted during the drain"}));
}

TEST(MsgLoopDrainTest, PostAfterReleaseIsRefusedWithAWarning) {
  MediaLogCapture capture;
  MsgLoop loop;
  loop.init();
  loop.release();
  MediaLogCapture::clear();

  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  EXPECT_FALSE(loop.postTask([&ran, captured] { ran = true; }));
  captured.reset();
  // Refused at once: the task and what it holds are gone when the post returns.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);

  const std::vector<testing::LogLine> lines = MediaLogCapture::matchingIn(kLoopFile, "refused");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogWarn);
  EXPECT_EQ(lines[0].message, "post a task to the released mervo msg loop, refused.");
  EXPECT_EQ(lines[0].thread, std::this_thread::get_id());
}

TEST(MsgLoopDrainTest, DestructorReleasesALoopWhoseWorkerStillRuns) {
  MediaLogCapture capture;
  std::vector<int> ran;
  {
    // Outlives the loop, whose end waits for the task still reading it.
    CountDownLatch gate(1);
    MsgLoop loop;
    loop.init();
    loop.postTask([&] { gate.wait(); });
    for (int i = 0; i < 3; ++i) loop.postTask([&, i] { ran.push_back(i); });
    gate.countDown();
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(MediaLogCapture::matchingIn(kLoopFile, "release the mervo msg loop.").size(), 1u);
}

// A second worker would replace the running one's thread object, and
// destroying a joinable thread ends the process.
TEST(MsgLoopTest, SecondInitWhileTheWorkerRunsIsIgnoredWithAnError) {
  MediaLogCapture capture;
  MsgLoop loop;
  loop.init();
  const std::thread::id worker = loop.getThreadId();
  loop.init();
  EXPECT_EQ(loop.getThreadId(), worker);
  std::thread::id ranOn;
  CountDownLatch done(1);
  loop.postTask([&] {
    ranOn = std::this_thread::get_id();
    done.countDown();
  });
  done.wait();
  EXPECT_EQ(ranOn, worker);
  loop.release();
  const std::vector<testing::LogLine> lines = MediaLogCapture::matchingIn(kLoopFile, "again");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(MediaLogCapture::matchingIn(kLoopFile, "init the mervo msg loop.").size(), 1u);
}

TEST(MsgLoopTest, WritesItsLifeLinesAndRegistersItsWorkerAsMsgLoop) {
  MediaLogCapture capture;
  MsgLoop loop;
  std::string workerName;
  std::thread::id worker;
  bool ranAfterInit = false;
  // Posted before init: runs once the worker is up.
  loop.postTask([&] {
    workerName = logThreadName();
    worker = std::this_thread::get_id();
    ranAfterInit = true;
  });
  loop.init();
  waitForQueuedTasks(loop);
  // The worker now sleeps on an empty queue; release wakes it.
  loop.release();

  EXPECT_TRUE(ranAfterInit);
  EXPECT_EQ(workerName.rfind("msg loop", 0), 0u) << workerName;

  struct Expected {
    const char* message;
    bool onWorker;
  };
  const Expected expected[] = {{"init the mervo msg loop.", false},
                               {"MsgFuncThread In.", true},
                               {"MsgFuncThread Out.", true},
                               {"MsgFuncThread End.", true},
                               {"release the mervo msg loop.", false}};
  std::vector<testing::LogLine> loopLines;
  for (const testing::LogLine& line : MediaLogCapture::lines()) {
    if (line.file() == kLoopFile) loopLines.push_back(line);
  }
  ASSERT_EQ(loopLines.size(), std::size(expected));
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.message);
    const std::vector<testing::LogLine> found = MediaLogCapture::matchingIn(kLoopFile, want.message);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, want.message);
    EXPECT_EQ(found[0].level, kLogInfo);
    EXPECT_EQ(found[0].thread == worker, want.onWorker);
  }
  // The worker's own lines keep their order, and release's line comes last.
  std::vector<std::string> order;
  for (const testing::LogLine& line : loopLines) {
    if (line.thread == worker || line.message.rfind("release", 0) == 0) order.push_back(line.message);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"MsgFuncThread In.", "MsgFuncThread Out.", "MsgFuncThread End.",
                                             "release the mervo msg loop."}));
}

// The worker shares its CPU with a thread that never sleeps, as on a busy
// machine. Each task of a chain posts the next, so every pass of the worker
// finds one task; the worker must go on with the chain, not hand its CPU to
// the busy thread between passes.
TEST(MsgLoopTest, KeepsItsCpuBetweenPassesWhileAnotherThreadWantsIt) {
  constexpr int kChain = 50;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);

  std::atomic<bool> quit{false};
  std::atomic<uint64_t> spins{0};
  CountDownLatch spinning(1);
  std::thread busy([&] {
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    spinning.countDown();
    while (!quit.load(std::memory_order_relaxed)) spins.fetch_add(1, std::memory_order_relaxed);
  });
  spinning.wait();

  MsgLoop loop;
  loop.init();
  CountDownLatch done(1);
  int steps = 0;            // touched by tasks only
  int busyRanBetween = 0;   // steps before which the busy thread had run
  uint64_t seen = 0;
  std::function<void()> step = [&] {
    const uint64_t now = spins.load(std::memory_order_relaxed);
    if (steps > 0 && now != seen) ++busyRanBetween;
    seen = spins.load(std::memory_order_relaxed);
    if (++steps < kChain) {
      loop.postTask(step);
    } else {
      done.countDown();
    }
  };
  loop.postTask([&] {
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    // Back on the pinned CPU before the chain starts.
    loop.postTask(step);
  });
  done.wait();
  loop.release();
  quit = true;
  busy.join();
  // A time slice of the worker's own may run out once or twice in the chain.
  EXPECT_LT(busyRanBetween, kChain / 5) << "of " << kChain << " steps";
}

}  // namespace
}  // namespace mervo
