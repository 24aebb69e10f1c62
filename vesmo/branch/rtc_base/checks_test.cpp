/*
 * Runs both check macros with holding and broken conditions and reads the outcome from the
 * returned value, from a counter placed behind the check and from the lines a LogCapture collects.
 */
#include "vesmo/branch/rtc_base/checks.h"

#include <gtest/gtest.h>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

int g_reached_after_check = 0;

int RequireOneModule(size_t modules) {
  RTC_CHECK_OR_RETURN(modules == 1, -1);
  ++g_reached_after_check;
  return 0;
}

int g_evaluations = 0;
bool CountedTrue() {
  ++g_evaluations;
  return true;
}

TEST(RtcCheck, FailedCheckLogsTheConditionAndFailsTheOperation) {
  struct Row {
    const char* name;
    size_t modules;
    int result;
    bool logged;
  };
  const Row rows[] = {
      {"holding invariant: operation goes on", 1, 0, false},
      {"broken invariant: logged, failure value, rest skipped", 2, -1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture capture;
    g_reached_after_check = 0;
    EXPECT_EQ(RequireOneModule(row.modules), row.result);
    // The counter moves only if control got past the check, so a broken row must leave it at 0.
    EXPECT_EQ(g_reached_after_check, row.result == 0 ? 1 : 0);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), row.logged ? 1u : 0u);
    if (row.logged) {
      // The macro turns its argument into text, so the message names the parameter and not its
      // value 2.
      EXPECT_EQ(lines[0].message, "Check failed: modules == 1");
      EXPECT_EQ(lines[0].severity, LS_ERROR);
      EXPECT_EQ(lines[0].file, "checks_test.cpp");
      EXPECT_EQ(lines[0].tag, "rtc_base/checks_test");
    }
  }
}

TEST(RtcCheck, IsAnExpressionThatEvaluatesItsConditionOnce) {
  test::LogCapture capture;
  g_evaluations = 0;
  const void* stream = nullptr;
  // A null pointer converts to false, so pointers can be checked directly.
  EXPECT_FALSE(RTC_CHECK(stream));
  EXPECT_TRUE(RTC_CHECK(CountedTrue()));
  EXPECT_EQ(g_evaluations, 1);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Check failed: stream"}));
}

}  // namespace
}  // namespace vesmo
