/*
 * Exercises the thread wrapper with real threads: naming, repeated calls, stopping, restarting,
 * priorities and a thread that stops or destroys itself. Run functions report through variables
 * guarded by a mutex and condition variable, or through ones read only after Stop has joined. The
 * self-stop case cannot rely on a join, so there a thread-local object's destructor reports the
 * thread's end.
 */
#include "vesmo/branch/rtc_base/platform_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

TEST(PlatformThread, ThreadCarriesItsNameCutToFifteenCharacters) {
  struct Row {
    const char* name;
    const char* given;
    const char* seen;
  };
  const Row rows[] = {
      {"short name kept", "Pacer", "Pacer"},
      {"exactly fifteen kept", "AudioModuleProc", "AudioModuleProc"},
      {"long name cut", "VideoModuleProcessThread", "VideoModuleProc"},
      {"another long name cut", "IncomingVideoStreamThread", "IncomingVideoSt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared before the thread, so it outlives it; the join in Stop makes the later read free of
    // a race.
    std::string seen;
    PlatformThread thread(
        [&seen] {
          char name[32] = {};
          pthread_getname_np(pthread_self(), name, sizeof(name));
          seen = name;
          return false;
        },
        row.given);
    thread.Start();
    // Stopping at once is fine: the loop calls the function before it looks at the stop flag.
    thread.Stop();
    EXPECT_EQ(seen, row.seen);
    EXPECT_EQ(thread.name(), row.given);
  }
}

struct Counter {
  std::mutex mutex;
  std::condition_variable cond;
  int calls = 0;
  int last = 0;
  bool done = false;
};

// Returns true for calls 1 to last - 1 and false on call number last, where it also wakes the
// waiting test.
bool CountUntilLast(void* obj) {
  auto* c = static_cast<Counter*>(obj);
  std::lock_guard<std::mutex> lock(c->mutex);
  if (++c->calls < c->last) return true;
  c->done = true;
  c->cond.notify_all();
  return false;
}

TEST(PlatformThread, RunFunctionRepeatsUntilItReturnsFalse) {
  Counter counter;
  counter.last = 5;
  PlatformThread thread(&CountUntilLast, &counter, "Counter");
  thread.Start();
  // True even if the five calls are already over: running means not yet joined, not still inside
  // the function.
  EXPECT_TRUE(thread.IsRunning());
  {
    // Without this wait Stop could end the loop before the fifth call.
    std::unique_lock<std::mutex> lock(counter.mutex);
    counter.cond.wait(lock, [&] { return counter.done; });
  }
  thread.Stop();
  EXPECT_EQ(counter.calls, 5);
  EXPECT_FALSE(thread.IsRunning());
}

TEST(PlatformThread, StopEndsARunFunctionThatWouldGoOnForever) {
  std::mutex mutex;
  std::condition_variable cond;
  int calls = 0;
  PlatformThread thread(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        cond.notify_all();
        return true;
      },
      "Forever");
  thread.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return calls > 0; });
  }
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  // Started again after a stop, it runs again.
  const int before = calls;
  // The first thread was joined, so calls was read without the lock just above; from here on a new
  // thread changes it.
  thread.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return calls > before; });
  }
  thread.Stop();
}

TEST(PlatformThread, RaisedPriorityIsBestEffortAndARefusalIsLoggedOnce) {
  test::LogCapture capture;
  std::mutex mutex;
  std::condition_variable cond;
  int runs = 0;
  bool release = false;
  bool granted[2];
  // Two threads in turn, so that a second refusal has the chance to be logged again if the
  // once-only flag failed.
  for (bool& g : granted) {
    release = false;
    PlatformThread thread(
        [&] {
          std::unique_lock<std::mutex> lock(mutex);
          ++runs;
          // Holds the thread inside its function until the priority has been set from outside.
          cond.wait(lock, [&] { return release; });
          return false;
        },
        "VideoDecodingThread");
    thread.Start();
    g = thread.SetPriority(kHighestPriority);  // while the thread still runs
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    cond.notify_all();
    thread.Stop();
  }
  // Whether or not the process may raise priorities, both threads ran.
  EXPECT_EQ(runs, 2);
  // One line if either request was refused, none if both were granted. The flag behind it is
  // process-wide, so the count relies on no earlier refusal in the same process.
  EXPECT_EQ(capture.Count("PlatformThread::SetPriority"), !granted[0] || !granted[1] ? 1u : 0u);
  // Normal priority needs no privilege.
  PlatformThread normal([] { return false; }, "Normal");
  normal.Start();
  EXPECT_TRUE(normal.SetPriority(kNormalPriority));
  normal.Stop();
}

// What became of a thread that stopped itself: called again, or ended.
struct SelfStopOutcome {
  void Mark(bool SelfStopOutcome::*flag) {
    std::lock_guard<std::mutex> lock(mutex);
    this->*flag = true;
    cond.notify_all();
  }
  void Await(bool SelfStopOutcome::*flag) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return this->*flag; });
  }
  void AwaitEither() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return called_again || ended; });
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool started = false;  // Start has returned
  bool called_again = false;
  bool ended = false;
};

// Marks the outcome when the thread that set it ends.
struct EndMark {
  // Runs at thread exit, as the destructor of a thread_local; outcome is null in a thread that
  // never set it.
  ~EndMark() {
    if (outcome) outcome->Mark(&SelfStopOutcome::ended);
  }
  std::shared_ptr<SelfStopOutcome> outcome;
};
thread_local EndMark t_end_mark;

// Stopping or destroying a thread from its own run function cannot join it:
// the check fails and is logged, the thread ends after the current call, and
// the process goes on.
TEST(PlatformThread, StopFromItsOwnThreadIsAFailedCheckNotTheEnd) {
  struct Row {
    const char* name;
    bool destroy;  // delete the object instead of calling Stop
  };
  const Row rows[] = {
      {"Stop from the run function", false},
      {"destroyed from the run function", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture capture;
    auto outcome = std::make_shared<SelfStopOutcome>();
    std::unique_ptr<PlatformThread> thread;
    // The closure keeps its own first flag between calls, and shares outcome so that the thread
    // can still report after the test has moved on.
    thread = std::make_unique<PlatformThread>(
        [&thread, outcome, destroy = row.destroy, first = true]() mutable {
          if (!first) {
            outcome->Mark(&SelfStopOutcome::called_again);
            return false;
          }
          first = false;
          // Start is still writing to the object when the new thread begins, so the function waits
          // for it to return before stopping or deleting that object.
          outcome->Await(&SelfStopOutcome::started);
          t_end_mark.outcome = outcome;
          if (destroy) {
            // Deletes the object this function was started from; the closure lives on in the state
            // the thread holds, so returning from here is still valid.
            thread.reset();
          } else {
            thread->Stop();
          }
          // Asks to be called again, so that only the stop flag can end the loop; if it did not,
          // the second call would mark called_again.
          return true;
        },
        "SelfStop");
    thread->Start();
    outcome->Mark(&SelfStopOutcome::started);
    outcome->AwaitEither();
    EXPECT_FALSE(outcome->called_again);
    EXPECT_EQ(capture.Count("Check failed: "), 1u);
    // After a self-stop the object still has a thread to join, which works from here. In the
    // destroy row the pointer is already null.
    if (thread) thread->Stop();
  }
}

}  // namespace
}  // namespace vesmo
