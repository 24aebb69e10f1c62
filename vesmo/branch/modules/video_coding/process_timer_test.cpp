/*
 * Steps a simulated clock up to, past and beyond the due time, then restarts the timer.
 */
#include "vesmo/branch/modules/video_coding/process_timer.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

TEST(VCMProcessTimerTest, DueOnePeriodAfterTheLastRunAndNeverNegative) {
  SimulatedClock clock(5000000);
  VCMProcessTimer timer(500, &clock);
  EXPECT_EQ(500, timer.TimeUntilProcess());
  clock.AdvanceTimeMilliseconds(499);
  EXPECT_EQ(1, timer.TimeUntilProcess());
  clock.AdvanceTimeMilliseconds(700);
  // The run is 699 ms overdue here, yet the result stops at 0.
  EXPECT_EQ(0, timer.TimeUntilProcess());
  timer.Processed();
  EXPECT_EQ(500, timer.TimeUntilProcess());
}

}  // namespace
}  // namespace vesmo
