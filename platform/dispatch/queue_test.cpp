/*
 * Exercises serial, concurrent and global queues, checking order, overlap, barriers, labels and
 * draining after the last reference goes. Promises act as gates that force a particular
 * interleaving, so the cases do not depend on sleeps. Blocks capture locals by reference, so each
 * test has to see its blocks finish before its frame unwinds, through a sync call or a future.
 * Waits on those futures are bounded so that a lost block shows up as a failure.
 */
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

// Only guards against a hang when something is broken; never measures.
constexpr auto kHangGuard = std::chrono::seconds(30);

bool ready(std::future<void>& f) { return f.wait_for(kHangGuard) == std::future_status::ready; }

// Submits blocks from several threads; a ticket taken under one lock together
// with the submission fixes the order the queue must keep.
std::vector<int> runTicketedBlocks(Queue& queue, int threads, int perThread, std::atomic<bool>& overlapped) {
  std::mutex ticketMutex;
  int nextTicket = 0;
  std::vector<int> ran;  // touched only by the queue's blocks
  // Counts blocks currently inside their body. On a serial queue fetch_add(1) must return 0 each
  // time; a 1 means that another block had not finished yet.
  std::atomic<int> active{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < threads; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) {
        std::lock_guard<std::mutex> lock(ticketMutex);
        const int ticket = nextTicket++;
        queue.async([&, ticket] {
          if (active.fetch_add(1) != 0) overlapped = true;
          ran.push_back(ticket);
          active.fetch_sub(1);
        });
      }
    });
  }
  for (auto& p : producers) p.join();
  // The main queue needs its own drain: sync() on the main thread runs inline, ahead of the queued
  // blocks, and would return with ran still incomplete.
  if (isMainThread() && &queue == mainQueue().get()) {
    runMainQueueUntilIdle();
  } else {
    // On a FIFO queue an empty sync() returns only after the blocks submitted before it, so ran is
    // complete and no longer written to when it is returned.
    queue.sync([] {});
  }
  return ran;
}

std::vector<int> iota(int n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(SerialQueueTest, RunsBlocksOneAtATimeInSubmissionOrderUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  auto queue = createSerialQueue("test.serial.fifo");
  std::atomic<bool> overlapped{false};
  EXPECT_EQ(runTicketedBlocks(*queue, kThreads, kPerThread, overlapped), iota(kThreads * kPerThread));
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueueTest, SyncFromItsOwnBlockRunsInline) {
  auto queue = createSerialQueue("test.serial.reentrant");
  bool innerRan = false;
  bool innerRanFirst = false;
  queue->sync([&] {
    queue->sync([&] { innerRan = true; });
    // Copies the flag right after the inner sync() returns, which shows that the inner block ran
    // during that call and not merely at some later point.
    innerRanFirst = innerRan;
  });
  EXPECT_TRUE(innerRanFirst);
}

TEST(SerialQueueTest, DestroyedWithPendingBlocksFinishesThemInOrder) {
  constexpr int kPending = 100;
  auto queue = createSerialQueue("test.serial.drain");
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::vector<int> ran;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Parks the queue's thread, so the blocks submitted next are still pending when the last
  // reference is dropped.
  queue->async([opened] { opened.wait(); });
  for (int i = 0; i < kPending; ++i) queue->async([&ran, i] { ran.push_back(i); });
  // Submitted last, so in FIFO order its signal means that the 100 numbered blocks before it have
  // run and ran can be read.
  queue->async([&done] { done.set_value(); });

  // The reference must go before the gate opens; the other way round, the queue could be drained
  // already and nothing would be pending at destruction.
  queue.reset();
  gate.set_value();
  ASSERT_TRUE(ready(finished));
  EXPECT_EQ(ran, iota(kPending));
}

TEST(QueueLabelTest, BlocksSeeTheLabelOfTheirQueue) {
  struct Row {
    const char* name;
    std::shared_ptr<Queue> queue;
  };
  const std::vector<Row> rows = {
      {"serial", createSerialQueue("test.label.serial")},
      {"concurrent", createConcurrentQueue("test.label.concurrent")},
      {"global", globalQueue()},
      {"main, run inline from the main thread", mainQueue()},
  };
  for (const auto& row : rows) {
    std::string seen;
    row.queue->sync([&] { seen = currentQueueLabel(); });
    EXPECT_EQ(seen, row.queue->label()) << row.name;
  }
  EXPECT_EQ(currentQueueLabel(), mainQueue()->label()) << "main thread outside any block";
}

TEST(ConcurrentQueueTest, OrdinaryBlocksRunAtTheSameTime) {
  auto queue = createConcurrentQueue("test.concurrent.overlap");
  std::promise<void> firstIn, secondIn;
  std::shared_future<void> first = firstIn.get_future().share();
  std::shared_future<void> second = secondIn.get_future().share();
  std::atomic<int> metTheOther{0};
  std::promise<void> bothDone;
  std::future<void> done = bothDone.get_future();
  std::atomic<int> finished{0};
  // Each block announces itself and then waits for the other one to start. If the queue ran them
  // one after the other, the first would time out and metTheOther would end at 1 instead of 2.
  auto rendezvous = [&](std::promise<void>& mine, std::shared_future<void> other) {
    return [&, other] {
      mine.set_value();
      if (other.wait_for(kHangGuard) == std::future_status::ready) ++metTheOther;
      if (++finished == 2) bothDone.set_value();
    };
  };
  queue->async(rendezvous(firstIn, second));
  queue->async(rendezvous(secondIn, first));
  ASSERT_TRUE(ready(done));
  EXPECT_EQ(metTheOther, 2);
}

// Replays start/end events: a barrier starts only when every earlier block has
// ended and nothing runs, and no block starts while a barrier runs or before
// every earlier barrier has ended.
TEST(ConcurrentQueueTest, BarrierWaitsForEarlierBlocksRunsAloneAndHoldsLaterOnes) {
  // One character per block, where 'B' submits a barrier and 'o' an ordinary block. The barriers
  // sit at indices 4, 8, 9 and 16, which covers a barrier after ordinary blocks, two barriers in a
  // row and ordinary blocks after the last one.
  const std::string pattern = "ooooBoooBBooooooBoo";
  auto queue = createConcurrentQueue("test.concurrent.barrier");
  struct Event {
    size_t index;
    bool start;
  };
  std::mutex logMutex;
  std::vector<Event> log;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> allDone;
  std::future<void> done = allDone.get_future();
  std::atomic<size_t> finished{0};

  for (size_t i = 0; i < pattern.size(); ++i) {
    auto block = [&, i] {
      {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back({i, true});
      }
      // The first blocks hold on so the first barrier really has to wait.
      if (i < 4) opened.wait();
      std::this_thread::yield();
      {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back({i, false});
      }
      // Counted after the end event is logged, so when the last of the 19 blocks sets the promise,
      // the log already holds all 38 events.
      if (++finished == pattern.size()) allDone.set_value();
    };
    if (pattern[i] == 'B') {
      queue->barrierAsync(block);
    } else {
      queue->async(block);
    }
  }
  // Opened only after the whole pattern is submitted, so barrier 4 and the blocks behind it are
  // queued while blocks 0 to 3 cannot finish.
  gate.set_value();
  ASSERT_TRUE(ready(done));

  std::lock_guard<std::mutex> lock(logMutex);
  std::set<size_t> running, ended;
  for (const Event& e : log) {
    if (!e.start) {
      running.erase(e.index);
      ended.insert(e.index);
      continue;
    }
    for (size_t r : running) {
      EXPECT_NE(pattern[r], 'B') << "block " << e.index << " started during barrier " << r;
    }
    if (pattern[e.index] == 'B') {
      EXPECT_TRUE(running.empty()) << "barrier " << e.index << " started while others ran";
      for (size_t j = 0; j < e.index; ++j) {
        EXPECT_TRUE(ended.count(j)) << "barrier " << e.index << " before " << j;
      }
    } else {
      // Only earlier barriers matter to an ordinary block. Block 10, for example, needs 4, 8 and 9
      // in ended, while blocks 11 to 15 may start before or after it.
      for (size_t j = 0; j < e.index; ++j) {
        if (pattern[j] == 'B') {
          EXPECT_TRUE(ended.count(j)) << "block " << e.index << " before barrier " << j;
        }
      }
    }
    running.insert(e.index);
  }
  EXPECT_EQ(ended.size(), pattern.size());
}

TEST(ConcurrentQueueTest, BarrierSyncSeesEveryEarlierBlockFinished) {
  constexpr int kBlocks = 50;
  auto queue = createConcurrentQueue("test.concurrent.barrier_sync");
  std::atomic<int> count{0};
  for (int i = 0; i < kBlocks; ++i) queue->async([&] {
    std::this_thread::yield();
    ++count;
  });
  int seen = -1;
  // The barrier's turn comes only after the 50 earlier blocks have ended, so the count it reads is
  // final; an ordinary sync() could read a smaller number.
  queue->barrierSync([&] { seen = count.load(); });
  EXPECT_EQ(seen, kBlocks);
}

}  // namespace
}  // namespace platform::dispatch
