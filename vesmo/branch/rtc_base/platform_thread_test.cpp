#include "vesmo/branch/rtc_base/platform_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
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
  EXPECT_TRUE(thread.IsRunning());
  {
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
  for (bool& g : granted) {
    release = false;
    PlatformThread thread(
        [&] {
          std::unique_lock<std::mutex> lock(mutex);
          ++runs;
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
  EXPECT_EQ(capture.Count("PlatformThread::SetPriority"), !granted[0] || !granted[1] ? 1u : 0u);
  // Normal priority needs no privilege.
  PlatformThread normal([] { return false; }, "Normal");
  normal.Start();
  EXPECT_TRUE(normal.SetPriority(kNormalPriority));
  normal.Stop();
}

}  // namespace
}  // namespace vesmo
