/*
 * Feeds each filter two samples, the first to seed it and the second to show the weighting, and
 * then checks that a reset forgets the value.
 */
#include "vesmo/branch/rtc_base/exp_filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesmo {
namespace {

TEST(ExpFilter, FirstSampleThenWeightedByAlphaToTheExponent) {
  struct Row {
    const char* name;
    float alpha, max;
    float first, exp, second;
    float expected;
  };
  // Exponent 1: 0.9 * 10 + 0.1 * 20 = 11. Exponent 2: 0.5^2 = 0.25, so 0.25 * 0 + 0.75 * 100 = 75.
  // Last row: 0.5 * 10 + 0.5 * 100 = 55, cut to 30.
  const Row rows[] = {
      {"exponent 1", 0.9f, ExpFilter::kValueUndefined, 10.0f, 1.0f, 20.0f, 11.0f},
      {"exponent 2: alpha squared", 0.5f, ExpFilter::kValueUndefined, 0.0f, 2.0f, 100.0f, 75.0f},
      {"exponent 0: the sample is ignored", 0.5f, ExpFilter::kValueUndefined, 8.0f, 0.0f, 100.0f, 8.0f},
      {"loss smoother over 1000 ms", 0.9999f, ExpFilter::kValueUndefined, 0.0f, 1000.0f, 255.0f,
       255.0f * (1.0f - std::pow(0.9999f, 1000.0f))},
      {"capped at the maximum", 0.5f, 30.0f, 10.0f, 1.0f, 100.0f, 30.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpFilter filter(row.alpha, row.max);
    EXPECT_EQ(filter.filtered(), ExpFilter::kValueUndefined);
    EXPECT_FLOAT_EQ(filter.Apply(1.0f, row.first), row.first);
    EXPECT_NEAR(filter.Apply(row.exp, row.second), row.expected, 1e-3);
  }
  ExpFilter filter(0.5f);
  filter.Apply(1.0f, 4.0f);
  filter.Reset(0.25f);
  EXPECT_EQ(filter.filtered(), ExpFilter::kValueUndefined);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 8.0f), 8.0f);
  // The new alpha is in use: 0.25 * 8 + 0.75 * 0 = 2, where 0.5 would give 4.
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 0.0f), 2.0f);
}

}  // namespace
}  // namespace vesmo
