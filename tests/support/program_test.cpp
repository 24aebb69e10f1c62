/*
 * Checks the program helpers against real shell commands, each test with a temporary folder for
 * its log. The table-driven test covers the exit code and log text of a blocking run. The other
 * starts a background program and compares the environment it prints with the variables set here
 * and those passed to it.
 */
#include "tests/support/program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  int code;
  const char* logHolds;  // empty: the log stays empty
};

class RunProgramTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProgramTest, ReturnsTheExitCodeAndSaysWhenASignalEndedIt) {
  const RunCase& c = GetParam();
  char pattern[] = "/tmp/run_program_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  const std::filesystem::path log = dir / "out.log";
  EXPECT_EQ(runProgram(c.arguments, log), c.code);
  const std::string text = std::filesystem::exists(log) ? readFileBytes(log) : std::string();
  // A search for an empty text succeeds in any log, so this case compares the whole log instead.
  if (*c.logHolds == '\0') {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_NE(text.find(c.logHolds), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

// The shell kills itself with signal 9, and the log names it as sh because that is the first
// argument. For the missing program, 127 comes from the forked child after its exec fails, with
// nothing printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgramTest,
    ::testing::Values(RunCase{"ExitZero", {"true"}, 0, ""}, RunCase{"ExitCodePassed", {"sh", "-c", "exit 3"}, 3, ""},
                      RunCase{"KilledSaysTheSignal", {"sh", "-c", "kill -KILL $$"}, -1, "[sh ended by signal 9]"},
                      RunCase{"MissingProgram", {"/nonexistent/program"}, 127, ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// A child's own variables replace this process's of the same name; the
// others pass unchanged.
TEST(BackgroundProgramTest, GivenVariablesReplaceTheInheritedOnesOfTheirNameOnly) {
  char pattern[] = "/tmp/background_program_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  ::setenv("CORANDEL_PROGRAM_TEST_KEPT", "inherited", 1);
  ::setenv("CORANDEL_PROGRAM_TEST_REPLACED", "inherited", 1);
  const std::filesystem::path log = dir / "env.log";
  // Sorting gives a fixed order for the exact comparison below: KEPT, NEW, REPLACED. The value a=b
  // shows that a '=' inside a value survives.
  std::unique_ptr<BackgroundProgram> program = BackgroundProgram::start(
      {"sh", "-c", "env | grep '^CORANDEL_PROGRAM_TEST_' | sort"}, log,
      {{"CORANDEL_PROGRAM_TEST_REPLACED", "own value"}, {"CORANDEL_PROGRAM_TEST_NEW", "a=b"}});
  ASSERT_NE(program, nullptr);
  // Gives the program up to 500 pauses of 10 ms, about 5 seconds, to end by itself. Stopping it
  // earlier could end it by SIGTERM and give -1.
  for (int round = 0; round < 500 && program->running(); ++round) ::usleep(10000);
  // The program has normally been reaped by the loop above, so this returns the exit code kept
  // from then.
  EXPECT_EQ(program->stop(), 0);
  EXPECT_EQ(readFileBytes(log),
            "CORANDEL_PROGRAM_TEST_KEPT=inherited\nCORANDEL_PROGRAM_TEST_NEW=a=b\n"
            "CORANDEL_PROGRAM_TEST_REPLACED=own value\n");
  ::unsetenv("CORANDEL_PROGRAM_TEST_KEPT");
  ::unsetenv("CORANDEL_PROGRAM_TEST_REPLACED");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace testsupport
