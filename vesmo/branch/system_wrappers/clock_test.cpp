#include "vesmo/branch/system_wrappers/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesmo {
namespace {

constexpr int64_t kNtp1970Ms = int64_t{1000} * Clock::kNtpJan1970;

TEST(SimulatedClock, NtpTimeOfItsOwnTime) {
  struct Row {
    const char* name;
    int64_t time_us;
    uint32_t seconds, fractions;
    int64_t ms, ntp_ms;
  };
  const Row rows[] = {
      {"start of the Unix epoch", 0, Clock::kNtpJan1970, 0, 0, kNtp1970Ms},
      {"a quarter millisecond", 250, Clock::kNtpJan1970, 1073741, 0, kNtp1970Ms},
      {"half a second is half the fraction range", 1500000, Clock::kNtpJan1970 + 1, 0x80000000u, 1500,
       kNtp1970Ms + 1500},
      {"just below a second", 999999, Clock::kNtpJan1970, 4294963001u, 999, kNtp1970Ms + 999},
      {"a day in", 86400000000, Clock::kNtpJan1970 + 86400, 0, 86400000, kNtp1970Ms + 86400000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(row.time_us);
    uint32_t seconds = 0, fractions = 0;
    clock.CurrentNtp(seconds, fractions);
    EXPECT_EQ(seconds, row.seconds);
    EXPECT_EQ(fractions, row.fractions);
    EXPECT_EQ(clock.TimeInMicroseconds(), row.time_us);
    EXPECT_EQ(clock.TimeInMilliseconds(), row.ms);
    EXPECT_EQ(clock.CurrentNtpInMilliseconds(), row.ntp_ms);
  }
}

TEST(Clock, NtpToMsRoundsTheFraction) {
  struct Row {
    const char* name;
    uint32_t seconds, fractions;
    int64_t ms;
  };
  const Row rows[] = {
      {"whole seconds", Clock::kNtpJan1970, 0, kNtp1970Ms},
      {"half a second", Clock::kNtpJan1970, 0x80000000u, kNtp1970Ms + 500},
      {"fraction just below one ms rounds up", 10, 4294000u, 10001},
      {"largest fraction rounds to the next second", 10, 0xFFFFFFFFu, 11000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Clock::NtpToMs(row.seconds, row.fractions), row.ms);
  }
}

TEST(SimulatedClock, MovesOnlyWhenAdvanced) {
  SimulatedClock clock(1000000);
  EXPECT_EQ(clock.TimeInMilliseconds(), 1000);
  clock.AdvanceTimeMilliseconds(5);
  EXPECT_EQ(clock.TimeInMilliseconds(), 1005);
  clock.AdvanceTimeMicroseconds(999);
  EXPECT_EQ(clock.TimeInMilliseconds(), 1005);
  EXPECT_EQ(clock.TimeInMicroseconds(), 1005999);
  clock.AdvanceTimeMicroseconds(1);
  EXPECT_EQ(clock.TimeInMilliseconds(), 1006);
}

TEST(RealTimeClock, NtpTimeIsTheWallClock) {
  Clock* clock = Clock::GetRealTimeClock();
  EXPECT_EQ(clock, Clock::GetRealTimeClock());
  auto wall_seconds = [] {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + Clock::kNtpJan1970;
  };
  const int64_t before = wall_seconds();
  uint32_t seconds = 0, fractions = 0;
  clock->CurrentNtp(seconds, fractions);
  const int64_t ntp_ms = clock->CurrentNtpInMilliseconds();
  const int64_t after = wall_seconds();
  EXPECT_GE(static_cast<int64_t>(seconds), before);
  EXPECT_LE(static_cast<int64_t>(seconds), after);
  EXPECT_GE(ntp_ms / 1000, before);
  EXPECT_LE(ntp_ms / 1000, after);
  const int64_t t1 = clock->TimeInMicroseconds();
  EXPECT_LE(t1, clock->TimeInMicroseconds());
}

}  // namespace
}  // namespace vesmo
