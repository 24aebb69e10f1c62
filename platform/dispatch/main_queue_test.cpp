/*
 * Checks the main queue from both sides: worker threads or the test body submit blocks, and the
 * test body then drains them. Draining goes through runMainQueueUntilIdle() or a nested
 * QEventLoop, so the cases rely on the test body running on the application's main thread. Results
 * that only main-thread blocks and the test body touch therefore need no lock.
 */
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QEventLoop>

#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

TEST(MainQueueTest, BlocksFromSeveralThreadsRunOnTheMainThreadInSubmissionOrder) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 300;
  std::mutex ticketMutex;
  int nextTicket = 0;
  std::vector<int> ran;
  bool allOnMain = true;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        // Taking the ticket and submitting under one lock makes ticket order equal submission
        // order; if the lock were released in between, a later ticket could be queued first.
        std::lock_guard<std::mutex> lock(ticketMutex);
        const int ticket = nextTicket++;
        mainQueue()->async([&, ticket] {
          allOnMain = allOnMain && isMainThread();
          ran.push_back(ticket);
        });
      }
    });
  }
  for (auto& p : producers) p.join();
  EXPECT_TRUE(ran.empty()) << "async never runs on the caller";
  runMainQueueUntilIdle();

  std::vector<int> expected(kThreads * kPerThread);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(allOnMain);
}

TEST(MainQueueTest, PerformOnMainRunsInlineOnTheMainThreadAndQueuesFromOthers) {
  struct Row {
    const char* name;
    bool fromWorker;
    bool ranBeforeMainQueueRuns;
  };
  const Row rows[] = {
      {"main thread: inline", false, true},
      {"worker thread: queued", true, false},
  };
  for (const Row& row : rows) {
    bool ran = false;
    bool ranOnMain = false;
    auto perform = [&] {
      performOnMain([&] {
        ran = true;
        ranOnMain = isMainThread();
      });
    };
    if (row.fromWorker) {
      // Once the worker is joined, its performOnMain() call has returned, so a false ran below
      // means the block was queued and not run on the worker.
      std::thread(perform).join();
    } else {
      perform();
    }
    EXPECT_EQ(ran, row.ranBeforeMainQueueRuns) << row.name;
    runMainQueueUntilIdle();
    EXPECT_TRUE(ran) << row.name;
    EXPECT_TRUE(ranOnMain) << row.name;
  }
}

TEST(MainQueueTest, SyncOnTheMainThreadRunsInline) {
  bool ran = false;
  mainQueue()->sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainQueueTest, SyncFromAWorkerWaitsForTheMainLoop) {
  QEventLoop loop;
  bool ranOnMain = false;
  std::atomic<bool> returnedAfterRun{false};
  std::thread worker([&] {
    bool ran = false;
    mainQueue()->sync([&] {
      ranOnMain = isMainThread();
      ran = true;
    });
    returnedAfterRun = ran;
    // The sync() above returns only after the loop below has run its block, so this quit cannot
    // arrive before exec() has started.
    mainQueue()->async([&] { loop.quit(); });
  });
  loop.exec();
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(returnedAfterRun);
}

TEST(MainQueueTest, RunUntilIdleAlsoRunsBlocksThatBlocksSubmit) {
  std::vector<int> ran;
  mainQueue()->async([&] {
    ran.push_back(1);
    // Block 2 is already queued when block 1 runs, so this one lands behind it, giving 1, 2, 3.
    mainQueue()->async([&] {
      ran.push_back(3);
      mainQueue()->async([&] { ran.push_back(4); });
    });
  });
  mainQueue()->async([&] { ran.push_back(2); });
  runMainQueueUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace platform::dispatch
