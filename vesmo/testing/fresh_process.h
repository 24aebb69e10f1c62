#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vesmo {
namespace test {

// How one test of this binary did in a process of its own.
struct FreshProcessRun {
  // Why it could not be run or waited for; empty when it ran.
  std::string error;
  bool exited = false;
  int exit_status = -1;
  // Its standard output (the test framework's report).
  std::string output;
};

// Runs the test (Suite.Name, disabled ones included) in a new process of
// this binary, so it sees the process-wide state a fresh process starts
// with, and waits for it.
FreshProcessRun RunTestInFreshProcess(const std::string& test_name);

// Success when that test ran in a fresh process, alone, and passed; else
// why not, with the child's report.
inline ::testing::AssertionResult PassesInFreshProcess(const std::string& test_name) {
  const FreshProcessRun run = RunTestInFreshProcess(test_name);
  if (!run.error.empty()) return ::testing::AssertionFailure() << run.error;
  if (!run.exited) return ::testing::AssertionFailure() << "did not exit:\n" << run.output;
  if (run.exit_status != 0) {
    return ::testing::AssertionFailure() << "exit status " << run.exit_status << ":\n" << run.output;
  }
  if (run.output.find("[  PASSED  ] 1 test.") == std::string::npos) {
    return ::testing::AssertionFailure() << "not the one test passing:\n" << run.output;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace vesmo
