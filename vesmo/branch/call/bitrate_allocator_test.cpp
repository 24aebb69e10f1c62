/*
 * Checks the allocator's arithmetic with a table of cases, then its notifications and the removal
 * of observers. The table cases add observers before any estimate, send one target and compare
 * what each observer was told with the expected share. The race test runs a notification on a
 * second thread and removes an observer meanwhile. The allocator keeps raw pointers, so the
 * observers must stay alive and in place while they are registered.
 */
#include "vesmo/branch/call/bitrate_allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vesmo {
namespace bitrate_allocator_test {

// Keeps the last values it was told and counts the calls. Its fields have no lock, which suffices
// because the tests using it stay on one thread.
class RecordingObserver : public BitrateAllocatorObserver {
 public:
  void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override {
    last_bitrate_bps = bitrate_bps;
    last_fraction_loss = fraction_loss;
    last_rtt_ms = rtt_ms;
    ++updates;
  }
  uint32_t last_bitrate_bps = 0;
  uint8_t last_fraction_loss = 0;
  int64_t last_rtt_ms = 0;
  int updates = 0;
};

// As in AddObserver, a max_bps of 0 means no maximum.
struct Range {
  uint32_t min_bps;
  uint32_t max_bps;
};

struct AllocationCase {
  const char* name;
  std::vector<Range> observers;
  bool enforce_min;
  uint32_t target_bps;
  // In the order of observers, one entry for each.
  std::vector<uint32_t> shares;
  uint32_t allocated_bps;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes.
void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class BitrateAllocatorTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(BitrateAllocatorTest, SharesTheTargetInsideEachRange) {
  const AllocationCase& c = GetParam();
  BitrateAllocator allocator;
  allocator.EnforceMinBitrate(c.enforce_min);
  // Held through pointers because the vector moves its elements as it grows, while the allocator
  // keeps the address given to AddObserver.
  std::vector<std::unique_ptr<RecordingObserver>> observers;
  for (const Range& range : c.observers) {
    observers.push_back(std::make_unique<RecordingObserver>());
    allocator.AddObserver(observers.back().get(), range.min_bps, range.max_bps);
  }
  // The first callback the observers get, since adding them before an estimate is silent. The
  // values checked below therefore come from this call alone.
  EXPECT_EQ(allocator.OnNetworkChanged(c.target_bps, 12, 80), c.allocated_bps);
  for (size_t i = 0; i < observers.size(); ++i) {
    EXPECT_EQ(observers[i]->last_bitrate_bps, c.shares[i]) << "observer " << i;
    EXPECT_EQ(observers[i]->last_fraction_loss, 12);
    EXPECT_EQ(observers[i]->last_rtt_ms, 80);
  }
}

// In TwoShareAboveTheirMinimums, the minimums take 400k of 1M and the other 600k is split evenly,
// giving 400k and 600k. In TwoBothFull, the rooms of 200k and 300k are used up, so 700k is
// allocated and the rest of the 5M stays unassigned.
INSTANTIATE_TEST_SUITE_P(
    Rule, BitrateAllocatorTest,
    ::testing::Values(
        AllocationCase{"OneInsideItsRangeGetsTheTarget", {{100'000, 1'000'000}}, true, 500'000, {500'000}, 500'000},
        AllocationCase{"OneClampedToItsMaximum", {{100'000, 1'000'000}}, true, 2'000'000, {1'000'000}, 1'000'000},
        AllocationCase{"OneKeepsItsMinimum", {{100'000, 1'000'000}}, true, 50'000, {100'000}, 100'000},
        AllocationCase{"OneWithoutMaximumTakesAll", {{100'000, 0}}, true, 7'000'000, {7'000'000}, 7'000'000},
        AllocationCase{"TwoShareEqually", {{100'000, 1'000'000}, {100'000, 1'000'000}}, true, 1'000'000,
                       {500'000, 500'000}, 1'000'000},
        AllocationCase{"TwoShareAboveTheirMinimums", {{100'000, 2'000'000}, {300'000, 2'000'000}}, true, 1'000'000,
                       {400'000, 600'000}, 1'000'000},
        AllocationCase{"TwoOneFullLeavesTheRestToTheOther", {{100'000, 300'000}, {100'000, 2'000'000}}, true,
                       1'500'000, {300'000, 1'200'000}, 1'500'000},
        AllocationCase{"TwoBothFull", {{100'000, 300'000}, {100'000, 400'000}}, true, 5'000'000, {300'000, 400'000},
                       700'000},
        AllocationCase{"TwoBelowTheirMinimumsKeepThem", {{100'000, 1'000'000}, {100'000, 1'000'000}}, true, 150'000,
                       {100'000, 100'000}, 200'000},
        AllocationCase{"TwoBelowTheirMinimumsFirstComeFirstServed", {{100'000, 1'000'000}, {100'000, 1'000'000}},
                       false, 150'000, {100'000, 0}, 100'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitrateAllocatorObserversTest, AddObserverReturnsTheStartShare) {
  BitrateAllocator allocator;
  RecordingObserver first;
  EXPECT_EQ(allocator.AddObserver(&first, 100'000, 1'000'000), 300'000) << "the default before an estimate";
  EXPECT_EQ(first.updates, 0);
  RecordingObserver clamped;
  // The two minimums add up to 600k, above the start target of 300k, so the enforced minimum
  // decides the result.
  EXPECT_EQ(allocator.AddObserver(&clamped, 500'000, 1'300'000), 500'000) << "its minimum";
  // Taken out again so that the next target goes to the first observer alone.
  allocator.RemoveObserver(&clamped);

  allocator.OnNetworkChanged(1'000'000, 0, 50);
  EXPECT_EQ(first.last_bitrate_bps, 1'000'000u);
  RecordingObserver second;
  // The minimums take 200k of the 1M and the remaining 800k is halved, so both observers end at
  // 500k.
  EXPECT_EQ(allocator.AddObserver(&second, 100'000, 1'000'000), 500'000) << "half of the last estimate";
  EXPECT_EQ(first.last_bitrate_bps, 500'000u) << "the others are told their new share";
  // A sender that joins after the estimate hears its share at once, not when
  // the estimate next changes (its first pictures are sized by it).
  EXPECT_EQ(second.updates, 1);
  EXPECT_EQ(second.last_bitrate_bps, 500'000u);
  EXPECT_EQ(second.last_rtt_ms, 50);

  // A new range for a listed observer replaces its old one.
  EXPECT_EQ(allocator.AddObserver(&second, 100'000, 200'000), 200'000);
  EXPECT_EQ(first.last_bitrate_bps, 800'000u);
  EXPECT_EQ(second.last_bitrate_bps, 200'000u);

  allocator.RemoveObserver(&second);
  const int updates_when_removed = second.updates;
  allocator.OnNetworkChanged(1'000'000, 0, 50);
  EXPECT_EQ(first.last_bitrate_bps, 1'000'000u);
  EXPECT_EQ(second.updates, updates_when_removed) << "removed, it hears nothing";
}

// A removal from another thread while the observers are being told: the
// observer told first holds its call until the removal has returned, or for
// kHold when the removal waits for the notification instead.
struct RemovalRace {
  // The wait needs a limit: RemoveObserver blocks until the notification ends, so a callback
  // waiting without limit for the removal would deadlock with it.
  static constexpr auto kHold = std::chrono::milliseconds(100);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool removed = false;
  bool called_after_removal = false;
};

class RaceObserver : public BitrateAllocatorObserver {
 public:
  RaceObserver(RemovalRace* race, bool holds) : race_(race), holds_(holds) {}
  void OnBitrateUpdated(uint32_t, uint8_t, int64_t) override {
    std::unique_lock<std::mutex> lock(race_->mutex);
    // Tested before the early return, so the observer that does not hold can report a late call
    // too.
    if (race_->removed) race_->called_after_removal = true;
    if (!holds_) return;
    race_->holding = true;
    race_->changed.notify_all();
    // Waiting releases the mutex, which lets the main thread see holding and later set removed.
    race_->changed.wait_for(lock, RemovalRace::kHold, [this] { return race_->removed; });
  }

 private:
  RemovalRace* const race_;
  const bool holds_;
};

TEST(BitrateAllocatorObserversTest, ARemovedObserverIsNotCalledOnceRemoveObserverReturned) {
  BitrateAllocator allocator;
  RemovalRace race;
  // Told in the order of their addresses: the holding one first.
  RaceObserver observers[2] = {{&race, true}, {&race, false}};
  // No estimate exists yet, so adding makes no callback; one would make the holding observer stall
  // the main thread here.
  allocator.AddObserver(&observers[0], 100'000, 0);
  allocator.AddObserver(&observers[1], 100'000, 0);
  std::thread process_thread([&] { allocator.OnNetworkChanged(1'000'000, 0, 50); });
  {
    std::unique_lock<std::mutex> lock(race.mutex);
    // The removal starts once the first callback is running. By then the shares have been computed
    // and the second observer is already in the list of those to be told.
    race.changed.wait(lock, [&] { return race.holding; });
  }
  // Has to block until the second observer has been told. If it returned earlier, removed would be
  // set during the hold and the second callback would record the violation.
  allocator.RemoveObserver(&observers[1]);
  {
    std::lock_guard<std::mutex> lock(race.mutex);
    race.removed = true;
  }
  race.changed.notify_all();
  // Joined before the flag is read without the mutex, and before the observers go out of scope.
  process_thread.join();
  EXPECT_FALSE(race.called_after_removal) << "the send channel deletes itself right after removing itself";
}

// An empty allocation makes no callbacks and sums to 0, whatever the target.
TEST(BitrateAllocatorObserversTest, NoObserversAllocatesNothing) {
  BitrateAllocator allocator;
  EXPECT_EQ(allocator.OnNetworkChanged(1'000'000, 0, 0), 0u);
}

}  // namespace bitrate_allocator_test
}  // namespace vesmo
