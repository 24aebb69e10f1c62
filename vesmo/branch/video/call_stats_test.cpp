/*
 * Drives CallStats with a simulated clock and checks what it tells its observers. The table-driven
 * suite walks time forward a millisecond at a time, feeds in RTT reports at their listed times and
 * runs Process whenever the module is due, then compares the recorded updates with the expected
 * ones. Two further tests cover registration and removal, and a removal that overlaps a running
 * Process on another thread. Recorded times count from the start of each test, so the tables read
 * as milliseconds from zero.
 */
#include "vesmo/branch/video/call_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace call_stats_test {

// In microseconds: 3,000 seconds, which the clock reads as 3,000,000 ms. It is not zero, so code
// that confused an absolute time with an elapsed one would show up.
constexpr int64_t kStartUs = 3'000'000'000;

struct Update {
  int64_t time_ms;
  int64_t avg_rtt_ms;
  int64_t max_rtt_ms;
  bool operator==(const Update& other) const {
    return time_ms == other.time_ms && avg_rtt_ms == other.avg_rtt_ms && max_rtt_ms == other.max_rtt_ms;
  }
};
// Lets a failed comparison of update lists print readable values.
std::ostream& operator<<(std::ostream& os, const Update& u) {
  return os << "{" << u.time_ms << " ms: mean " << u.avg_rtt_ms << ", max " << u.max_rtt_ms << "}";
}

class RecordingObserver : public CallStatsObserver {
 public:
  RecordingObserver(const Clock* clock, int64_t start_ms) : clock_(clock), start_ms_(start_ms) {}
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override {
    updates.push_back({clock_->TimeInMilliseconds() - start_ms_, avg_rtt_ms, max_rtt_ms});
  }
  std::vector<Update> updates;

 private:
  const Clock* const clock_;
  const int64_t start_ms_;
};

struct Report {
  int64_t time_ms;
  int64_t rtt_ms;
};

struct CallStatsCase {
  const char* name;
  std::vector<Report> reports;
  int64_t run_ms;
  std::vector<Update> updates;
  int64_t last_processed_rtt_ms;
};
// gtest finds this by argument-dependent lookup and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const CallStatsCase& c, std::ostream* os) { *os << c.name; }

class CallStatsTest : public ::testing::TestWithParam<CallStatsCase> {
 protected:
  // All members are constructed before this body runs, so the observer is complete when it is
  // registered.
  CallStatsTest() { call_stats_.RegisterStatsObserver(&observer_); }

  int64_t Now() const { return clock_.TimeInMilliseconds() - start_ms_; }

  // Reports as the module gives them, Process whenever it asks to be run.
  void Run(const std::vector<Report>& reports, int64_t run_ms) {
    size_t next = 0;
    for (int64_t t = 0; t <= run_ms; ++t) {
      clock_.AdvanceTimeMilliseconds(t - Now());
      // Reports must be sorted by time. One that is earlier than its predecessor would never match
      // t and would hold back all reports after it. The loop takes several reports with the same
      // time.
      while (next < reports.size() && reports[next].time_ms == t) {
        call_stats_.rtcp_rtt_stats()->OnRttUpdate(reports[next++].rtt_ms);
      }
      // Runs after the reports of the same millisecond, so a report that arrives exactly when an
      // update is due is part of that update.
      if (call_stats_.TimeUntilNextProcess() <= 0) call_stats_.Process();
    }
  }

  // The order of these members matters: start_ms_ reads clock_, and observer_ takes both.
  SimulatedClock clock_{kStartUs};
  const int64_t start_ms_ = clock_.TimeInMilliseconds();
  CallStats call_stats_{&clock_};
  RecordingObserver observer_{&clock_, start_ms_};
};

TEST_P(CallStatsTest, GivesTheMeanAndMaxOfTheLastOneAndAHalfSecondsEverySecond) {
  const CallStatsCase& c = GetParam();
  Run(c.reports, c.run_ms);
  EXPECT_EQ(observer_.updates, c.updates);
  EXPECT_EQ(call_stats_.LastProcessedRtt(), c.last_processed_rtt_ms);
  EXPECT_EQ(call_stats_.rtcp_rtt_stats()->LastProcessedRtt(), c.last_processed_rtt_ms);
}

// Means are cut to whole milliseconds: 200, 300 and 120 sum to 620, and 620 / 3 gives 206. In the
// boundary case the report from 500 is exactly 1500 ms old at 2000 and still counts, so the mean
// is (90 + 30) / 2 = 60. In the last case the only report is 1900 ms old at 2000, so no further
// update comes and the last mean stays 70.
INSTANTIATE_TEST_SUITE_P(
    Rule, CallStatsTest,
    ::testing::Values(
        CallStatsCase{"NoReportsNoUpdateAndZero", {}, 3000, {}, 0},
        CallStatsCase{"OneReportEachSecondAfterIt", {{100, 80}}, 2000, {{1000, 80, 80}}, 80},
        CallStatsCase{"MeanAndMaxOverTheWindow",
                      {{100, 100}, {600, 200}, {1200, 300}, {1900, 120}},
                      3000,
                      // 1000: 100 and 200; 2000: 200, 300 and 120 (600 is 1400 ms old); 3000: 120 alone.
                      {{1000, 150, 200}, {2000, 206, 300}, {3000, 120, 120}},
                      120},
        CallStatsCase{"AReportExactlyOneAndAHalfSecondsOldStillCounts",
                      {{500, 90}, {1900, 30}},
                      2000,
                      {{1000, 90, 90}, {2000, 60, 90}},
                      60},
        CallStatsCase{"ExpiredReportsLeaveTheLastMean", {{100, 70}}, 4000, {{1000, 70, 70}}, 70}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallStatsObserversTest, RegisteredOnceAndRemovable) {
  SimulatedClock clock(kStartUs);
  CallStats call_stats(&clock);
  RecordingObserver a(&clock, clock.TimeInMilliseconds());
  RecordingObserver b(&clock, clock.TimeInMilliseconds());
  call_stats.RegisterStatsObserver(&a);
  // The second registration of the same observer must not lead to a second call per update; the
  // count of 1 for a checks this.
  call_stats.RegisterStatsObserver(&a);
  call_stats.RegisterStatsObserver(&b);
  EXPECT_EQ(call_stats.TimeUntilNextProcess(), CallStats::kUpdateIntervalMs);
  call_stats.rtcp_rtt_stats()->OnRttUpdate(50);
  clock.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(call_stats.TimeUntilNextProcess(), 0);
  call_stats.Process();
  EXPECT_EQ(a.updates.size(), 1u);
  EXPECT_EQ(b.updates.size(), 1u);

  call_stats.DeregisterStatsObserver(&b);
  // A fresh report is needed: by the next Process the first one is 2000 ms old and out of the
  // window, so a would get no update either.
  call_stats.rtcp_rtt_stats()->OnRttUpdate(50);
  clock.AdvanceTimeMilliseconds(1000);
  call_stats.Process();
  EXPECT_EQ(a.updates.size(), 2u);
  EXPECT_EQ(b.updates.size(), 1u);
}

// A deregistration from another thread while the observers are being told
// (a receive channel stopping while "VideoModuleProcessThread" runs the
// statistics): the observer registered first holds its call until the
// deregistration has returned, or for kHold when it waits instead.
struct DeregistrationRace {
  static constexpr auto kHold = std::chrono::milliseconds(100);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool deregistered = false;
  bool called_after_deregistration = false;
};

class RaceObserver : public CallStatsObserver {
 public:
  RaceObserver(DeregistrationRace* race, bool holds) : race_(race), holds_(holds) {}
  void OnRttUpdate(int64_t, int64_t) override {
    std::unique_lock<std::mutex> lock(race_->mutex);
    // Set only if this call began after the deregistration returned. The flags are read and
    // written under the race mutex because two threads use them.
    if (race_->deregistered) race_->called_after_deregistration = true;
    if (!holds_) return;
    race_->holding = true;
    race_->changed.notify_all();
    // The wait gives up the mutex, so the test thread can set its flag. It is bounded because a
    // deregistration that waits for Process to finish could not return while this call is held;
    // without the timeout the two would block each other for good.
    race_->changed.wait_for(lock, DeregistrationRace::kHold, [this] { return race_->deregistered; });
  }

 private:
  DeregistrationRace* const race_;
  const bool holds_;
};

TEST(CallStatsObserversTest, ADeregisteredObserverIsNotCalledOnceDeregistrationReturned) {
  SimulatedClock clock(kStartUs);
  CallStats call_stats(&clock);
  DeregistrationRace race;
  RaceObserver holding(&race, true);
  RaceObserver leaving(&race, false);
  call_stats.RegisterStatsObserver(&holding);
  call_stats.RegisterStatsObserver(&leaving);
  call_stats.rtcp_rtt_stats()->OnRttUpdate(50);
  clock.AdvanceTimeMilliseconds(CallStats::kUpdateIntervalMs);
  std::thread process_thread([&] { call_stats.Process(); });
  {
    std::unique_lock<std::mutex> lock(race.mutex);
    // Process is now inside the first observer's call, so the deregistration below is sure to
    // overlap it.
    race.changed.wait(lock, [&] { return race.holding; });
  }
  call_stats.DeregisterStatsObserver(&leaving);
  {
    std::lock_guard<std::mutex> lock(race.mutex);
    // Set only after DeregisterStatsObserver has returned, so a later call to the leaving observer
    // is recorded as too late.
    race.deregistered = true;
  }
  race.changed.notify_all();
  process_thread.join();
  EXPECT_FALSE(race.called_after_deregistration) << "the receive channel is deleted right after it leaves";
}

}  // namespace call_stats_test
}  // namespace vesmo
