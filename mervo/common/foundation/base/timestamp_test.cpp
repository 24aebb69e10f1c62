/*
 * Tests stamp formatting, the wall clock, time addition and the two clock classes. Formatting runs
 * in a fixture that pins the zone to UTC, because the dated form prints local time and the
 * expected texts would otherwise depend on the machine.
 */
#include "mervo/common/foundation/base/timestamp.h"

#include "mervo/common/foundation/base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mervo {
namespace {

// Formats in UTC for the test and puts the caller's zone back.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, since the setenv below may invalidate the pointer getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // No value means TZ was not set at all, which TearDown restores by unsetting it; an empty TZ is
  // a different setting.
  std::optional<std::string> saved_;
};

struct FormatCase {
  const char* name;
  int64_t ms;
  const char* plain;
  const char* formatted;
  const char* formattedNoMs;
};

// The rows cover a zero stamp, a remainder of 7 that must be padded to "007", and a leap day.
constexpr FormatCase kFormatCases[] = {
    {"Epoch", 0, "0.000", "19700101 00:00:00.000", "19700101 00:00:00"},
    {"PadsMilliseconds", 1700000000007, "1700000000.007", "20231114 22:13:20.007", "20231114 22:13:20"},
    {"FullMilliseconds", 951782400999, "951782400.999", "20000229 00:00:00.999", "20000229 00:00:00"},
};

TEST_F(UtcZone, PrintsStampTexts) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    const Timestamp t(c.ms);
    EXPECT_EQ(t.toString(), c.plain);
    EXPECT_EQ(t.toFormattedString(true), c.formatted);
    EXPECT_EQ(t.toFormattedString(false), c.formattedNoMs);
  }
}

TEST(Timestamp, NowIsWallClockMilliseconds) {
  // std::time reads a coarse clock that can lag a tick behind, so the bounds
  // come from the precise wall clock too.
  const auto wallMs = [] {
    // Truncates as now() does, so the three readings compare in the same unit and the bounds may
    // be equal to the value.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = wallMs();
  const int64_t now = Timestamp::now().milliSecondsSinceEpoch();
  const int64_t after = wallMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(Timestamp, AddTimeTruncatesToWholeMilliseconds) {
  // 0.0019 s is 1.9 ms, which adds 1; rounding would give 1002.
  EXPECT_EQ(addTime(Timestamp(1000), 0.0019).milliSecondsSinceEpoch(), 1001);
  EXPECT_EQ(addTime(Timestamp(1000), 2.5).milliSecondsSinceEpoch(), 3500);
  EXPECT_LT(Timestamp(1), Timestamp(2));
  EXPECT_FALSE(Timestamp::invalid().valid());
}

TEST(Clock, MonotonicNeverGoesBackAndManualMovesOnlyWhenTold) {
  const int64_t a = MonotonicClock::instance().nowMs();
  // Equality is allowed because both reads can fall within one millisecond.
  EXPECT_GE(MonotonicClock::instance().nowMs(), a);

  ManualClock clock(100);
  EXPECT_EQ(clock.nowMs(), 100);
  clock.advanceMs(72000);
  EXPECT_EQ(clock.nowMs(), 72100);
  // Unlike the monotonic clock, the manual one may be set backwards.
  clock.setNowMs(5);
  EXPECT_EQ(clock.nowMs(), 5);
}

}  // namespace
}  // namespace mervo
