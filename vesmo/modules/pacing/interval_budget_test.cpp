/*
 * Drives a budget through tables of steps and compares what is left after each step. A row starts
 * from a new budget, so a debt built up in one row does not reach the next. The value compared is
 * clamped at 0, so a debt shows only in how much later time still yields 0.
 */
#include "vesmo/modules/pacing/interval_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

TEST(IntervalBudgetTest, TimeAddsUnderuseIsLostOveruseIsPaidBackWithinAWindow) {
  enum Op { kIncrease, kUse, kSetRate };
  struct Step {
    Op op;
    int64_t value;
    size_t expected_remaining;
  };
  struct Row {
    const char* name;
    int rate_kbps;
    std::vector<Step> steps;
  };
  // At 800 kbit/s a millisecond is worth 100 bytes and the debt floor is -500 * 800 / 8 = -50000.
  // After 499 + 1 ms the debt is 0 and one more ms gives 100. At 80 kbit/s the floor is -5000.
  const Row rows[] = {
      {"time adds rate x ms / 8 bytes", 800, {{kIncrease, 10, 1000}, {kUse, 400, 600}}},
      {"what is left is not kept for the next interval", 800, {{kIncrease, 10, 1000}, {kIncrease, 10, 1000}}},
      {"an overuse is paid back", 800, {{kIncrease, 10, 1000}, {kUse, 1500, 0}, {kIncrease, 10, 500}}},
      {"the debt stops at 500 ms of the rate", 800,
       {{kUse, 1'000'000, 0}, {kIncrease, 499, 0}, {kIncrease, 1, 0}, {kIncrease, 1, 100}}},
      {"a lower rate lifts the debt to its own window", 800,
       {{kUse, 1'000'000, 0}, {kSetRate, 80, 0}, {kIncrease, 500, 0}, {kIncrease, 10, 100}}},
      {"a higher rate keeps the debt", 80, {{kUse, 1'000'000, 0}, {kSetRate, 800, 0}, {kIncrease, 50, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IntervalBudget budget(row.rate_kbps);
    EXPECT_EQ(budget.bytes_remaining(), 0u);
    for (const Step& step : row.steps) {
      switch (step.op) {
        case kIncrease:
          budget.IncreaseBudget(step.value);
          break;
        case kUse:
          budget.UseBudget(static_cast<size_t>(step.value));
          break;
        case kSetRate:
          budget.set_target_rate_kbps(static_cast<int>(step.value));
          EXPECT_EQ(budget.target_rate_kbps(), step.value);
          break;
      }
      EXPECT_EQ(budget.bytes_remaining(), step.expected_remaining);
    }
  }
}

}  // namespace
}  // namespace vesmo
