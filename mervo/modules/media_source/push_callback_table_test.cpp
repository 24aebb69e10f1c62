/*
 * Drives the callback table first on one thread, to pin down call order, replacement and removal
 * from inside a walk, then with a producer thread whose walk is held inside a callback while
 * another thread changes the table. Promises and futures fix the order of events in the threaded
 * cases, so the outcome does not depend on lucky timing. The last test drops that control and
 * mixes installs and both kinds of removal under random delays. Results are counted inside the
 * callbacks and mostly read after the threads have been joined.
 */
#include "mervo/modules/media_source/push_callback_table.h"

#include "mervo/modules/media_source/media_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using Table = PushCallbackTable<const AudioFrame*>;

// Only a guard against a hang: a correct table never gets near it.
constexpr auto kDeadlockGuard = std::chrono::seconds(30);
// Gives a wrongly non-blocking call the chance to return early; a correct
// table passes whatever the scheduling.
constexpr auto kSettle = std::chrono::milliseconds(50);

// Blocks a delivery inside its callback until released.
class Gate {
 public:
  // Runs on the delivering thread. A promise accepts one value and hands out one future, so a gate
  // serves a single pass; a second call would throw. On a timeout the assertion only leaves this
  // function, and the walk then goes on.
  void enter() {
    entered_.set_value();
    ASSERT_EQ(release_.get_future().wait_for(kDeadlockGuard), std::future_status::ready);
  }
  void waitEntered() { ASSERT_EQ(entered_future_.wait_for(kDeadlockGuard), std::future_status::ready); }
  void release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  // Must stay declared after entered_, because members are initialised in declaration order and
  // this one takes its future from that promise.
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> release_;
};

// "b" is installed first yet "a" is called first, since the map orders by id and not by time of
// installation. The second "b" overwrites the first, so two entries remain and "b2" is recorded
// instead of "b".
TEST(PushCallbackTableTest, DeliversInKeyOrderAndReplacesUnderTheSameId) {
  Table table;
  std::vector<std::string> calls;
  table.Install("b", [&](const AudioFrame*) { calls.push_back("b"); });
  table.Install("a", [&](const AudioFrame*) { calls.push_back("a"); });
  table.Install("b", [&](const AudioFrame*) { calls.push_back("b2"); });
  AudioFrame frame;
  table.Deliver(&frame);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b2"}));
  EXPECT_EQ(table.size(), 2u);
}

TEST(PushCallbackTableTest, FrameReachesTheCallbackByPointer) {
  Table table;
  const AudioFrame* seen = nullptr;
  table.Install("x", [&](const AudioFrame* f) { seen = f; });
  AudioFrame frame;
  table.Deliver(&frame);
  EXPECT_EQ(seen, &frame);
}

// Erasing a missing key from the map does nothing, so both calls for unknown ids leave the count
// at 1.
TEST(PushCallbackTableTest, RemovalOfAnUnknownIdIsIgnored) {
  Table table;
  table.Install("x", [](const AudioFrame*) {});
  table.Remove("y");
  table.RemoveAndWait("z");
  EXPECT_EQ(table.size(), 1u);
  table.Remove("x");
  EXPECT_TRUE(table.empty());
}

struct SelfRemovalCase {
  const char* name;
  bool waiting;  // RemoveAndWait instead of Remove
};

constexpr SelfRemovalCase kSelfRemovalCases[] = {
    {"RemoveFromInsideTheWalk", false},
    {"WaitingRemoveFromInsideTheWalkStaysDeferred", true},
};

// The walk iterates over the map while its callback asks for an erase, so the id goes to the
// pending list instead. In the first delivery both entries run, then "a-self" is erased; the
// second reaches only "b-other", giving 1 and 2 calls. The waiting variant has to defer as well,
// because locking the delivery mutex again on the walking thread would never succeed.
TEST(PushCallbackTableTest, SelfRemovalDuringDeliveryEndsWithThatWalk) {
  for (const SelfRemovalCase& c : kSelfRemovalCases) {
    SCOPED_TRACE(c.name);
    Table table;
    int selfCalls = 0;
    int otherCalls = 0;
    table.Install("a-self", [&](const AudioFrame*) {
      ++selfCalls;
      if (c.waiting) {
        table.RemoveAndWait("a-self");
      } else {
        table.Remove("a-self");
      }
    });
    table.Install("b-other", [&](const AudioFrame*) { ++otherCalls; });
    AudioFrame frame;
    table.Deliver(&frame);
    table.Deliver(&frame);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(otherCalls, 2);
    EXPECT_FALSE(table.contains("a-self"));
  }
}

// Removing "b" while "a" runs leaves the map unchanged until the walk is over, so "b" is still
// reached in the first delivery. The second delivery no longer finds it, and the count stays at 1.
TEST(PushCallbackTableTest, CallbackRemovingALaterEntryLetsItRunOnceMore) {
  Table table;
  int laterCalls = 0;
  table.Install("a", [&](const AudioFrame*) { table.Remove("b"); });
  table.Install("b", [&](const AudioFrame*) { ++laterCalls; });
  AudioFrame frame;
  table.Deliver(&frame);
  table.Deliver(&frame);
  EXPECT_EQ(laterCalls, 1);
}

TEST(PushCallbackTableTest, RemovalFromAnotherThreadDuringDeliveryReturnsAtOnce) {
  Table table;
  std::promise<void> removed;
  std::future<void> removedFuture = removed.get_future();
  std::promise<void> entered;
  int calls = 0;
  table.Install("x", [&](const AudioFrame*) {
    // A plain int is enough: the producer writes it, and this thread touches it only after the
    // join.
    ++calls;
    entered.set_value();
    // The walk goes on only once the removal has returned: a removal that
    // waited for the walk would never come back.
    EXPECT_EQ(removedFuture.wait_for(kDeadlockGuard), std::future_status::ready);
  });
  AudioFrame frame;
  std::thread producer([&] { table.Deliver(&frame); });
  // Makes sure the walk holds the delivery mutex before Remove is called, so the removal takes the
  // deferred path.
  entered.get_future().wait();
  table.Remove("x");
  removed.set_value();
  producer.join();
  // Were the entry still present, its callback would set the promise a second time and throw,
  // besides raising the count to 2.
  table.Deliver(&frame);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(table.empty());
}

// A waiting removal and an install from another thread both return only once
// the running walk has ended.
struct WaitingCase {
  const char* name;
  bool install;  // else RemoveAndWait
};

constexpr WaitingCase kWaitingCases[] = {
    {"WaitingRemovalWaitsForTheWalk", false},
    {"InstallWaitsForTheWalk", true},
};

TEST(PushCallbackTableTest, WaitingOperationsFromAnotherThreadWaitForTheRunningWalk) {
  for (const WaitingCase& c : kWaitingCases) {
    SCOPED_TRACE(c.name);
    Table table;
    Gate gate;
    std::atomic<bool> walkDone{false};
    std::atomic<int> calls{0};
    table.Install("x", [&](const AudioFrame*) {
      // Only the first call stops at the gate, which can be passed once; the delivery at the end
      // of the test must run straight through.
      if (calls.fetch_add(1) == 0) {
        gate.enter();
        // Set while the walk still holds the delivery mutex, so an operation that waited for that
        // mutex is bound to read true once it returns. One that returned early, during the settle
        // time, would read false.
        walkDone = true;
      }
    });
    AudioFrame frame;
    std::thread producer([&] { table.Deliver(&frame); });
    gate.waitEntered();
    std::atomic<bool> doneAtReturn{false};
    std::thread other([&] {
      if (c.install) {
        table.Install("y", [](const AudioFrame*) {});
      } else {
        table.RemoveAndWait("x");
      }
      doneAtReturn = walkDone.load();
    });
    std::this_thread::sleep_for(kSettle);
    gate.release();
    producer.join();
    other.join();
    EXPECT_TRUE(doneAtReturn.load());
    table.Deliver(&frame);
    // The held walk makes one call. The last delivery adds another only in the install case, where
    // "x" is still present; after the waiting removal the count stays at 1.
    EXPECT_EQ(calls.load(), c.install ? 2 : 1);
    EXPECT_EQ(table.contains("y"), c.install);
  }
}

// A producer at about 1 kHz while three threads install and remove: waiting
// removals are never followed by a call, owners are reached only alive.
TEST(PushCallbackTableStressTest, ProducerAndThreeInstallers) {
  // Counts calls that arrive once the flag is up. The flag is raised only after a waiting removal
  // has returned, so a count above zero means the table called an entry it had already given up.
  struct Owner {
    std::atomic<bool> removed{false};
    std::atomic<int> callsAfterRemoval{0};
    void onFrame(const AudioFrame*) {
      if (removed.load()) callsAfterRemoval.fetch_add(1);
    }
  };
  Table table;
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::atomic<int> lateCalls{0};
  AudioFrame frame;
  std::thread producer([&] {
    for (int i = 0; i < 400; ++i) {
      table.Deliver(&frame);
      delivered.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      // Fixed seeds 1, 2 and 3 repeat the same delays and choices in each run, though the
      // interleaving of the threads still varies.
      std::mt19937 random(static_cast<unsigned>(w) + 1);
      int n = 0;
      while (!stop.load()) {
        // The worker number keeps ids apart between threads, while the remainder brings each id
        // back after four rounds: w0-0 to w0-3, then w0-0 again. Reuse would expose an old
        // deferred removal that erased a newer entry; Install prevents this by applying pending
        // removals before it stores.
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(n++ % 4);
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> weak = owner;
        table.Install(id, [weak](const AudioFrame* f) {
          // A deferred removal may let one more call through after the worker has dropped its
          // owner. The weak pointer then yields nothing and the call is skipped; otherwise the
          // locked pointer keeps the owner alive until onFrame returns.
          if (auto alive = weak.lock()) alive->onFrame(f);
        });
        // Delays of 0 to 1499 microseconds straddle the producer's pause of one millisecond, so
        // changes can land both between walks and during them.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        if (random() % 2 == 0) {
          table.RemoveAndWait(id);
          owner->removed = true;
        } else {
          // The flag stays down here, because a plain removal may be followed by one more call
          // from the running walk.
          table.Remove(id);
        }
        lateCalls.fetch_add(owner->callsAfterRemoval.load());
        owner.reset();
      }
    });
  }
  producer.join();
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(delivered.load(), 400);
  EXPECT_EQ(lateCalls.load(), 0);
  table.Deliver(&frame);
}

}  // namespace
}  // namespace mervo
