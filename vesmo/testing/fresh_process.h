#pragma once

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

}  // namespace test
}  // namespace vesmo
